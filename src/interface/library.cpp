// The shared library's own translation unit: everything it holds comes
// from the layers it links, and this file only gives the target a source.

/* The binding's compiled calls: the per-sample write and read, and the
 * batch forms, made from C so that a call costs about what the library's
 * own call costs. The package loads the library itself and hands this
 * module the table's function pointers (bind); nothing here links the
 * library. Each call returns a plain int (or a pair) for the package to
 * turn into its exceptions. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <stdint.h>

typedef int32_t (*write_fn)(void* stream, int32_t start, int32_t samples, const void* buffer,
                            int32_t size, uint32_t flags, int32_t* samples_written,
                            int32_t* bytes_written);
typedef int32_t (*read_fn)(void* stream, int32_t start, int32_t samples, void* buffer,
                           int32_t size, int32_t* bytes, int32_t* samples_read);

static write_fn stream_write;
static read_fn stream_read;

static int unbound(void) {
    if (stream_write != NULL && stream_read != NULL) return 0;
    PyErr_SetString(PyExc_RuntimeError, "the calls are not bound to the library yet");
    return 1;
}

/* A pointer-sized handle from a Python int. */
static int take_handle(PyObject* o, void** out) {
    *out = PyLong_AsVoidPtr(o);
    return *out == NULL && PyErr_Occurred() ? -1 : 0;
}

static int take_i32(PyObject* o, int32_t* out) {
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) return -1;
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "a position or count beyond 32 bits");
        return -1;
    }
    *out = (int32_t)v;
    return 0;
}

/* The buffer of `o`, C-contiguous, writable if asked; the package's own
 * messages for the refusals. */
static int take_buffer(PyObject* o, Py_buffer* view, int writable) {
    if (!PyObject_CheckBuffer(o)) {
        PyErr_Format(PyExc_TypeError, "a bytes-like object is needed, not '%.100s'",
                     Py_TYPE(o)->tp_name);
        return -1;
    }
    if (PyObject_GetBuffer(o, view, PyBUF_C_CONTIGUOUS) != 0) {
        PyErr_SetString(PyExc_ValueError, "the buffer must be C-contiguous");
        return -1;
    }
    if (writable && view->readonly) {
        PyBuffer_Release(view);
        PyErr_SetString(PyExc_ValueError, "reading needs a writable buffer");
        return -1;
    }
    if (view->len > INT32_MAX) {
        PyBuffer_Release(view);
        PyErr_SetString(PyExc_ValueError, "a buffer of more than 2**31 - 1 bytes");
        return -1;
    }
    return 0;
}

/* The address passed for an empty buffer, which may have none. */
static char no_bytes[1];
#define ADDRESS(view) ((view).buf != NULL ? (view).buf : (void*)no_bytes)

/* bind(write_address, read_address): the values of the table variables
 * AVIStreamWrite and AVIStreamRead of the loaded library. */
static PyObject* call_bind(PyObject* self, PyObject* const* args, Py_ssize_t n) {
    (void)self;
    void* w = NULL;
    void* r = NULL;
    if (n != 2) {
        PyErr_SetString(PyExc_TypeError, "bind(write_address, read_address)");
        return NULL;
    }
    if (take_handle(args[0], &w) != 0 || take_handle(args[1], &r) != 0) return NULL;
    if (w == NULL || r == NULL) {
        PyErr_SetString(PyExc_ValueError, "a null function address");
        return NULL;
    }
    /* The table holds function pointers as data; the conversion back is
     * what the platform's loader promises. */
    stream_write = (write_fn)(uintptr_t)w;
    stream_read = (read_fn)(uintptr_t)r;
    Py_RETURN_NONE;
}

/* write(handle, start, samples, data, flags) -> the chunk's size in bytes,
 * or the failing HRESULT (negative). */
static PyObject* call_write(PyObject* self, PyObject* const* args, Py_ssize_t n) {
    (void)self;
    void* handle;
    int32_t start, samples, flags;
    Py_buffer view;
    if (n != 5) {
        PyErr_SetString(PyExc_TypeError, "write(handle, start, samples, data, flags)");
        return NULL;
    }
    if (unbound() || take_handle(args[0], &handle) != 0 || take_i32(args[1], &start) != 0 ||
        take_i32(args[2], &samples) != 0 || take_i32(args[4], &flags) != 0 ||
        take_buffer(args[3], &view, 0) != 0) {
        return NULL;
    }
    const int32_t size = (int32_t)view.len;
    int32_t hr;
    Py_BEGIN_ALLOW_THREADS
    hr = stream_write(handle, start, samples, ADDRESS(view), size, (uint32_t)flags, NULL, NULL);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    return PyLong_FromLong(hr < 0 ? hr : size);
}

/* read(handle, position, out) -> the chunk's size in bytes, or the failing
 * HRESULT (negative). */
static PyObject* call_read(PyObject* self, PyObject* const* args, Py_ssize_t n) {
    (void)self;
    void* handle;
    int32_t position;
    Py_buffer view;
    if (n != 3) {
        PyErr_SetString(PyExc_TypeError, "read(handle, position, out)");
        return NULL;
    }
    if (unbound() || take_handle(args[0], &handle) != 0 || take_i32(args[1], &position) != 0 ||
        take_buffer(args[2], &view, 1) != 0) {
        return NULL;
    }
    int32_t got = 0;
    int32_t hr;
    Py_BEGIN_ALLOW_THREADS
    hr = stream_read(handle, position, 1, ADDRESS(view), (int32_t)view.len, &got, NULL);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    return PyLong_FromLong(hr < 0 ? hr : got);
}

/* read_bytes(handle, position, capacity) -> the chunk as a new bytes
 * object, read into it with room for `capacity` bytes; or the failing
 * HRESULT (negative), E_INVALIDARG among them when the chunk is larger. */
static PyObject* call_read_bytes(PyObject* self, PyObject* const* args, Py_ssize_t n) {
    (void)self;
    void* handle;
    int32_t position, capacity;
    if (n != 3) {
        PyErr_SetString(PyExc_TypeError, "read_bytes(handle, position, capacity)");
        return NULL;
    }
    if (unbound() || take_handle(args[0], &handle) != 0 || take_i32(args[1], &position) != 0 ||
        take_i32(args[2], &capacity) != 0) {
        return NULL;
    }
    if (capacity < 1) {
        PyErr_SetString(PyExc_ValueError, "a capacity below 1 byte");
        return NULL;
    }
    PyObject* bytes = PyBytes_FromStringAndSize(NULL, capacity);
    if (bytes == NULL) return NULL;
    int32_t got = 0;
    int32_t hr;
    char* buffer = PyBytes_AS_STRING(bytes);
    Py_BEGIN_ALLOW_THREADS
    hr = stream_read(handle, position, 1, buffer, capacity, &got, NULL);
    Py_END_ALLOW_THREADS
    if (hr < 0) {
        Py_DECREF(bytes);
        return PyLong_FromLong(hr);
    }
    if (got < capacity && _PyBytes_Resize(&bytes, got) != 0) return NULL;
    return bytes;
}

/* write_many(handle, start, samples, frames, count, flags) -> (written,
 * HRESULT): frames' bytes cut into `count` equal chunks, written in order,
 * chunk i at start + i * samples; stops at the first failure, which
 * `written` chunks preceded. */
static PyObject* call_write_many(PyObject* self, PyObject* const* args, Py_ssize_t n) {
    (void)self;
    void* handle;
    int32_t start, samples, count, flags;
    Py_buffer view;
    if (n != 6) {
        PyErr_SetString(PyExc_TypeError, "write_many(handle, start, samples, frames, count, flags)");
        return NULL;
    }
    if (unbound() || take_handle(args[0], &handle) != 0 || take_i32(args[1], &start) != 0 ||
        take_i32(args[2], &samples) != 0 || take_i32(args[4], &count) != 0 ||
        take_i32(args[5], &flags) != 0) {
        return NULL;
    }
    if (count <= 0 || samples < 0 ||
        (int64_t)start + (int64_t)count * (int64_t)samples > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "a frame count or sample range out of bounds");
        return NULL;
    }
    if (take_buffer(args[3], &view, 0) != 0) return NULL;
    if (view.len % count != 0) {
        PyBuffer_Release(&view);
        PyErr_SetString(PyExc_ValueError, "the frames' bytes do not split into equal chunks");
        return NULL;
    }
    const int32_t each = (int32_t)(view.len / count);
    const char* at = (const char*)ADDRESS(view);
    int32_t written = 0;
    int32_t hr = 0;
    Py_BEGIN_ALLOW_THREADS
    for (; written < count; ++written) {
        hr = stream_write(handle, start + written * samples, samples, at + (Py_ssize_t)written * each,
                          each, (uint32_t)flags, NULL, NULL);
        if (hr < 0) break;
    }
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    return Py_BuildValue("(il)", (int)written, (long)(hr < 0 ? hr : 0));
}

/* read_many(handle, start, count, out) -> (read, HRESULT, size): positions
 * start .. start + count - 1 into `out` cut into `count` equal slots, one
 * read each; stops at the first failure (its HRESULT) or at the first
 * chunk whose size is not the slot's (HRESULT 0, `size` its size), which
 * `read` chunks preceded. */
static PyObject* call_read_many(PyObject* self, PyObject* const* args, Py_ssize_t n) {
    (void)self;
    void* handle;
    int32_t start, count;
    Py_buffer view;
    if (n != 4) {
        PyErr_SetString(PyExc_TypeError, "read_many(handle, start, count, out)");
        return NULL;
    }
    if (unbound() || take_handle(args[0], &handle) != 0 || take_i32(args[1], &start) != 0 ||
        take_i32(args[2], &count) != 0) {
        return NULL;
    }
    if (count <= 0 || start < 0 || (int64_t)start + count > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "a position range out of bounds");
        return NULL;
    }
    if (take_buffer(args[3], &view, 1) != 0) return NULL;
    if (view.len % count != 0) {
        PyBuffer_Release(&view);
        PyErr_SetString(PyExc_ValueError, "the array does not split into equal slots");
        return NULL;
    }
    const int32_t each = (int32_t)(view.len / count);
    char* at = (char*)ADDRESS(view);
    int32_t done = 0;
    int32_t hr = 0;
    int32_t got = each;
    Py_BEGIN_ALLOW_THREADS
    for (; done < count; ++done) {
        got = 0;
        hr = stream_read(handle, start + done, 1, at + (Py_ssize_t)done * each, each, &got, NULL);
        if (hr < 0 || got != each) break;
    }
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    if (done == count) return Py_BuildValue("(iii)", (int)done, 0, (int)each);
    return Py_BuildValue("(ili)", (int)done, (long)(hr < 0 ? hr : 0), (int)got);
}

/* The base of the package's WriterStream: the counters its bookkeeping
 * keeps (next sample, chunks, the samples every chunk counts while they
 * count the same, the largest chunk) and write() for the common case, one
 * sample a chunk without side data, made here without a Python frame.
 * Every other call goes to the subclass's _write_general(data, key, side,
 * samples), and a failed write to its _write_failed(hresult), which
 * raises. */
typedef struct {
    PyObject_HEAD
    PyObject* handle;  /* an int, or None once released */
    long long sample_size;
    long long next_sample;
    long long chunks;
    PyObject* each;    /* None before the first chunk, then an int */
    PyObject* starts;  /* None while every chunk counts the same */
    long long largest;
    long long frame_size; /* a picture's stored size; 0 for a stream of any bytes */
} WriterBase;

static PyObject* one;  /* the int 1, kept */
static PyObject* name_general;
static PyObject* name_failed;

static void writer_base_dealloc(PyObject* o) {
    WriterBase* self = (WriterBase*)o;
    Py_CLEAR(self->handle);
    Py_CLEAR(self->each);
    Py_CLEAR(self->starts);
    Py_TYPE(o)->tp_free(o);
}

/* The general write, given the call's arguments as they came. */
static PyObject* call_named(PyObject* self, PyObject* name, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
    PyObject* method = PyObject_GetAttr(self, name);
    if (method == NULL) return NULL;
    PyObject* result = PyObject_Vectorcall(method, args, nargsf, kwnames);
    Py_DECREF(method);
    return result;
}

static PyObject* writer_base_write(PyObject* o, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
    WriterBase* self = (WriterBase*)o;
    /* Only write(data) and write(data, key) / write(data, key=...) here. */
    PyObject* key = Py_True;
    int plain = nargs >= 1 && nargs <= 2;
    if (plain && nargs == 2) key = args[1];
    if (plain && kwnames != NULL) {
        const Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        if (nk == 1 && nargs == 1 &&
            PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "key") == 0) {
            key = args[1];
        } else if (nk != 0) {
            plain = 0;
        }
    }
    int64_t each = -1;
    if (self->each != NULL && self->each != Py_None) {
        each = PyLong_AsLongLong(self->each);
        if (each == -1 && PyErr_Occurred()) return NULL;
    }
    if (!plain || self->sample_size != 0 || (each != -1 && each != 1) ||
        (self->starts != NULL && self->starts != Py_None) || self->handle == NULL ||
        self->handle == Py_None || stream_write == NULL || self->next_sample >= INT32_MAX) {
        return call_named(o, name_general, args, (size_t)nargs, kwnames);
    }
    const int keyframe = PyObject_IsTrue(key);
    if (keyframe < 0) return NULL;
    void* handle;
    Py_buffer view;
    if (take_handle(self->handle, &handle) != 0 || take_buffer(args[0], &view, 0) != 0) {
        return NULL;
    }
    /* A picture stream takes stored bytes of the picture's size, or none,
     * here; an array to convert, or a size to refuse, goes to the general
     * write. */
    if (self->frame_size != 0 &&
        (view.ndim > 1 || view.itemsize != 1 || (view.len != 0 && view.len != self->frame_size))) {
        PyBuffer_Release(&view);
        return call_named(o, name_general, args, (size_t)nargs, kwnames);
    }
    const int32_t start = (int32_t)self->next_sample;
    const int32_t size = (int32_t)view.len;
    int32_t hr;
    Py_BEGIN_ALLOW_THREADS
    hr = stream_write(handle, start, 1, ADDRESS(view), size, keyframe ? 0x10u : 0u, NULL, NULL);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    if (hr < 0) {
        PyObject* code = PyLong_FromLong(hr);
        if (code == NULL) return NULL;
        PyObject* result = PyObject_CallMethodOneArg(o, name_failed, code);
        Py_DECREF(code);
        return result;
    }
    self->next_sample = (long long)start + 1;
    self->chunks += 1;
    if (each == -1) {
        Py_INCREF(one);
        Py_XSETREF(self->each, one);
    }
    if (size > self->largest) self->largest = size;
    return PyLong_FromLong(start);
}

static PyMethodDef writer_base_methods[] = {
    {"write", (PyCFunction)(void (*)(void))writer_base_write, METH_FASTCALL | METH_KEYWORDS,
     "write(data, key=True, side=None, samples=None): one chunk; see WriterStream.write."},
    {NULL, NULL, 0, NULL},
};

static PyMemberDef writer_base_members[] = {
    {"_handle", T_OBJECT, offsetof(WriterBase, handle), 0, NULL},
    {"sample_size", T_LONGLONG, offsetof(WriterBase, sample_size), 0, NULL},
    {"next_sample", T_LONGLONG, offsetof(WriterBase, next_sample), 0, NULL},
    {"chunks", T_LONGLONG, offsetof(WriterBase, chunks), 0, NULL},
    {"_each", T_OBJECT, offsetof(WriterBase, each), 0, NULL},
    {"_starts", T_OBJECT, offsetof(WriterBase, starts), 0, NULL},
    {"_largest", T_LONGLONG, offsetof(WriterBase, largest), 0, NULL},
    {"_frame_size", T_LONGLONG, offsetof(WriterBase, frame_size), 0, NULL},
    {NULL, 0, 0, 0, NULL},
};

static PyTypeObject writer_base_type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "kelvra_avi._calls.WriterBase",
    .tp_basicsize = sizeof(WriterBase),
    .tp_dealloc = writer_base_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "The counters and common-case write() of a stream being written.",
    .tp_methods = writer_base_methods,
    .tp_members = writer_base_members,
    .tp_new = PyType_GenericNew,
};

/* The base of the package's ReaderStream: the fields its reads use (the
 * library handle, the stream's length, whether the handle has read, the
 * room kept for get()) and readinto(i, out) and get(i) for the common case,
 * a position within the stream, made here without a Python frame. Every
 * other call goes to the subclass's _readinto_general / _get_general; a
 * failed readinto to its _readinto_failed(hresult, i, out), and a failed or
 * too large get to _get_general, which reads again and raises or grows the
 * room. */
typedef struct {
    PyObject_HEAD
    PyObject* handle;  /* an int, or None once released */
    long long length;
    char used;
    PyObject* buffer;  /* a bytearray: its size is the room get() reads into */
    char picture;      /* readinto converts an array: only flat bytes are read here */
} ReaderBase;

static PyObject* name_readinto_general;
static PyObject* name_readinto_failed;
static PyObject* name_get_general;

static void reader_base_dealloc(PyObject* o) {
    ReaderBase* self = (ReaderBase*)o;
    Py_CLEAR(self->handle);
    Py_CLEAR(self->buffer);
    Py_TYPE(o)->tp_free(o);
}

/* The position in `o` when it is an int within the stream, else -1. */
static int32_t plain_position(const ReaderBase* self, PyObject* o) {
    if (!PyLong_CheckExact(o)) return -1;
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0 || i < 0 || i >= self->length || i > INT32_MAX) {
        PyErr_Clear();
        return -1;
    }
    return (int32_t)i;
}

static int open_handle(const ReaderBase* self, void** handle) {
    if (self->handle == NULL || self->handle == Py_None || stream_read == NULL) return 0;
    if (take_handle(self->handle, handle) != 0) {
        PyErr_Clear();
        return 0;
    }
    return 1;
}

static PyObject* reader_base_readinto(PyObject* o, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
    ReaderBase* self = (ReaderBase*)o;
    void* handle = NULL;
    int32_t position = -1;
    if (nargs != 2 || kwnames != NULL || (position = plain_position(self, args[0])) < 0 ||
        !open_handle(self, &handle)) {
        return call_named(o, name_readinto_general, args, (size_t)nargs, kwnames);
    }
    Py_buffer view;
    if (take_buffer(args[1], &view, 1) != 0) return NULL;
    if (self->picture && (view.ndim > 1 || view.itemsize != 1)) {
        PyBuffer_Release(&view);
        return call_named(o, name_readinto_general, args, (size_t)nargs, kwnames);
    }
    int32_t got = 0;
    int32_t hr;
    Py_BEGIN_ALLOW_THREADS
    hr = stream_read(handle, position, 1, ADDRESS(view), (int32_t)view.len, &got, NULL);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    if (hr < 0) {
        PyObject* code = PyLong_FromLong(hr);
        if (code == NULL) return NULL;
        PyObject* failed[3] = {code, args[0], args[1]};
        PyObject* result = call_named(o, name_readinto_failed, failed, 3, NULL);
        Py_DECREF(code);
        return result;
    }
    self->used = 1;
    return PyLong_FromLong(got);
}

static PyObject* reader_base_get(PyObject* o, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    ReaderBase* self = (ReaderBase*)o;
    void* handle = NULL;
    int32_t position = -1;
    if (nargs != 1 || kwnames != NULL || self->buffer == NULL ||
        !PyByteArray_Check(self->buffer) || PyByteArray_GET_SIZE(self->buffer) < 1 ||
        PyByteArray_GET_SIZE(self->buffer) > INT32_MAX ||
        (position = plain_position(self, args[0])) < 0 || !open_handle(self, &handle)) {
        return call_named(o, name_get_general, args, (size_t)nargs, kwnames);
    }
    const int32_t room = (int32_t)PyByteArray_GET_SIZE(self->buffer);
    PyObject* bytes = PyBytes_FromStringAndSize(NULL, room);
    if (bytes == NULL) return NULL;
    int32_t got = 0;
    int32_t hr;
    char* at = PyBytes_AS_STRING(bytes);
    Py_BEGIN_ALLOW_THREADS
    hr = stream_read(handle, position, 1, at, room, &got, NULL);
    Py_END_ALLOW_THREADS
    if (hr < 0) {
        Py_DECREF(bytes);
        return call_named(o, name_get_general, args, (size_t)nargs, NULL);
    }
    self->used = 1;
    if (got < room && _PyBytes_Resize(&bytes, got) != 0) return NULL;
    return bytes;
}

static PyMethodDef reader_base_methods[] = {
    {"readinto", (PyCFunction)(void (*)(void))reader_base_readinto,
     METH_FASTCALL | METH_KEYWORDS,
     "readinto(i, out): the chunk holding position i read into out; see "
     "ReaderStream._readinto_general."},
    {"get", (PyCFunction)(void (*)(void))reader_base_get, METH_FASTCALL | METH_KEYWORDS,
     "get(i, as_array=False): the chunk holding position i; see ReaderStream._get_general."},
    {NULL, NULL, 0, NULL},
};

static PyMemberDef reader_base_members[] = {
    {"_handle", T_OBJECT, offsetof(ReaderBase, handle), 0, NULL},
    {"_length", T_LONGLONG, offsetof(ReaderBase, length), 0, NULL},
    {"_used", T_BOOL, offsetof(ReaderBase, used), 0, NULL},
    {"_buffer", T_OBJECT, offsetof(ReaderBase, buffer), 0, NULL},
    {"_picture", T_BOOL, offsetof(ReaderBase, picture), 0, NULL},
    {NULL, 0, 0, 0, NULL},
};

static PyTypeObject reader_base_type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "kelvra_avi._calls.ReaderBase",
    .tp_basicsize = sizeof(ReaderBase),
    .tp_dealloc = reader_base_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "The fields and common-case readinto() and get() of a stream being read.",
    .tp_methods = reader_base_methods,
    .tp_members = reader_base_members,
    .tp_new = PyType_GenericNew,
};

static PyMethodDef methods[] = {
    {"bind", (PyCFunction)(void (*)(void))call_bind, METH_FASTCALL, "Takes the library's functions."},
    {"write", (PyCFunction)(void (*)(void))call_write, METH_FASTCALL, "One chunk written."},
    {"read", (PyCFunction)(void (*)(void))call_read, METH_FASTCALL, "One chunk read."},
    {"read_bytes", (PyCFunction)(void (*)(void))call_read_bytes, METH_FASTCALL, "One chunk as bytes."},
    {"write_many", (PyCFunction)(void (*)(void))call_write_many, METH_FASTCALL, "Chunks written."},
    {"read_many", (PyCFunction)(void (*)(void))call_read_many, METH_FASTCALL, "Chunks read."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "_calls", "The binding's compiled per-sample calls.", -1, methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__calls(void) {
    if (one == NULL && (one = PyLong_FromLong(1)) == NULL) return NULL;
    if (name_general == NULL && (name_general = PyUnicode_InternFromString("_write_general")) == NULL) {
        return NULL;
    }
    if (name_failed == NULL && (name_failed = PyUnicode_InternFromString("_write_failed")) == NULL) {
        return NULL;
    }
    static const char* const names[] = {"_readinto_general", "_readinto_failed", "_get_general"};
    PyObject** interned[] = {&name_readinto_general, &name_readinto_failed, &name_get_general};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (*interned[i] == NULL && (*interned[i] = PyUnicode_InternFromString(names[i])) == NULL) {
            return NULL;
        }
    }
    if (PyType_Ready(&writer_base_type) != 0 || PyType_Ready(&reader_base_type) != 0) return NULL;
    PyObject* m = PyModule_Create(&module);
    if (m == NULL) return NULL;
    if (PyModule_AddObjectRef(m, "WriterBase", (PyObject*)&writer_base_type) != 0 ||
        PyModule_AddObjectRef(m, "ReaderBase", (PyObject*)&reader_base_type) != 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}

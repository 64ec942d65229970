// Owning references to interpreter objects, and the one error rule.
//
// Rules of use:
//  1. A raw `PyObject*` parameter is always borrowed.
//  2. A `Ref` owns exactly one reference.  It is built with `Ref::steal`
//     (takes over a new reference, as the C API hands them out) or with
//     `Ref::borrow` (adds one); a raw pointer never silently becomes an owner.
//  3. `release()` hands the reference back to the interpreter, for a result.
//  4. An interpreter error travels as `PythonError`: the error indicator is
//     set, and the C++ exception only unwinds to the one guard per entry
//     point (`guarded`), which returns NULL or -1 with the indicator intact.
//     Any other exception that reaches the guard is raised as SystemError.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <utility>

namespace tarnix {

// Thrown only while the interpreter's error indicator is set.
struct PythonError {};

class Ref {
public:
    constexpr Ref() noexcept = default;
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Ref &operator=(Ref &&other) noexcept
    {
        Ref old(std::move(*this));
        ptr_ = std::exchange(other.ptr_, nullptr);
        return *this;
    }
    ~Ref() { Py_XDECREF(ptr_); }

    // Takes over a new reference; NULL yields an empty Ref.
    static Ref steal(PyObject *obj) noexcept { return Ref(obj); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject *obj) noexcept
    {
        Py_XINCREF(obj);
        return Ref(obj);
    }

    PyObject *get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    [[nodiscard]] PyObject *release() noexcept { return std::exchange(ptr_, nullptr); }
    Ref copy() const noexcept { return borrow(ptr_); }
    void reset() noexcept { Ref old(std::move(*this)); }

private:
    explicit Ref(PyObject *obj) noexcept : ptr_(obj) {}
    PyObject *ptr_ = nullptr;
};

// A new reference from the C API, or PythonError when it failed.
inline Ref check(PyObject *new_reference)
{
    if (new_reference == nullptr)
        throw PythonError{};
    return Ref::steal(new_reference);
}

// A C API status: -1 means an exception is set.
inline int check(int status)
{
    if (status < 0)
        throw PythonError{};
    return status;
}

// The exception being handled, as the interpreter's: memory exhaustion as
// MemoryError, any other C++ exception (a fault of ours) as SystemError,
// so that it ends the call and never the host's process.
inline void raise_from_native_exception() noexcept
{
    try {
        throw;
    }
    catch (const PythonError &) {
    }
    catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    }
    catch (const std::exception &failure) {
        PyErr_Format(PyExc_SystemError, "internal error of the extension module: %s",
                     failure.what());
    }
    catch (...) {
        PyErr_SetString(PyExc_SystemError,
                        "internal error of the extension module: an unknown C++ exception");
    }
}

// The boundary where the interpreter calls in: C++ failures become the
// interpreter's, and nothing else crosses.
template <class F>
PyObject *guarded(F &&body) noexcept
{
    try {
        return std::forward<F>(body)().release();
    }
    catch (...) {
        raise_from_native_exception();
        return nullptr;
    }
}

template <class F>
int guarded_status(F &&body) noexcept
{
    try {
        std::forward<F>(body)();
        return 0;
    }
    catch (...) {
        raise_from_native_exception();
        return -1;
    }
}

} // namespace tarnix

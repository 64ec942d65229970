// The system calls of the page edit, made through the interpreter's modules
// `os` and `fcntl` as the module's own code would import them: a failure is
// the interpreter's OSError with its usual message, and the calls release
// the interpreter lock while they wait.
#pragma once

#include "pyref.h"

namespace tarnix::installer {

// The fields of an os.stat_result that the page edit looks at.
struct FileStatus {
    long long mode = 0;
    long long device = 0;
    long long inode = 0;
    long long links = 0;
    long long owner = 0;
    long long group = 0;
    long long size = 0;
    double modified = 0; // st_mtime, in seconds

    bool regular() const noexcept;
    bool directory() const noexcept;
    bool same_file(const FileStatus &other) const noexcept
    {
        return device == other.device && inode == other.inode;
    }
};

// What a request for a file's lock found.
enum class LockOutcome {
    taken,
    held_elsewhere, // only when not waiting for it
    unsupported,    // the file system keeps no such locks
};

class System;

// An open file descriptor, closed when it goes; a failure of that close is
// not reported (a checked close is `close`).
class Descriptor {
public:
    Descriptor() noexcept = default;
    Descriptor(const System &system, Ref fd) noexcept : system_(&system), fd_(std::move(fd)) {}
    Descriptor(Descriptor &&) noexcept = default;
    Descriptor &operator=(Descriptor &&other) noexcept;
    ~Descriptor() { close_quietly(); }

    PyObject *get() const noexcept { return fd_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(fd_); }
    void close();                           // throws PythonError
    [[nodiscard]] Ref release() noexcept { return std::move(fd_); } // the caller closes it

private:
    void close_quietly() noexcept;

    const System *system_ = nullptr;
    Ref fd_;
};

// A new file and its name.
struct NewFile {
    Descriptor fd;
    Ref name;
};

class System {
public:
    // Imports os, fcntl and time as the code of the module `globals` is
    // the dictionary of would.
    explicit System(PyObject *globals);

    PyObject *os() const noexcept { return os_.get(); }
    PyObject *os_path() const noexcept { return os_path_.get(); }
    // `import <name>` as the module's code runs it
    Ref import(PyObject *name) const;
    double now() const; // time.time()

    Descriptor open(PyObject *path, int flags) const;
    // tempfile.mkstemp(suffix, prefix, folder): made with O_EXCL, readable
    // and writable by its owner only; in the user's temporary folder when
    // `folder` is None.
    NewFile make_file(PyObject *suffix, PyObject *prefix, PyObject *folder) const;
    Descriptor duplicate(PyObject *fd) const;
    void close(PyObject *fd) const;

    FileStatus status(PyObject *fd) const;         // os.fstat
    FileStatus status_of(PyObject *path) const;    // os.stat, through symbolic links
    FileStatus link_status(PyObject *path) const;  // os.lstat

    // fcntl.flock(fd, LOCK_EX), or with LOCK_NB when not waiting.
    LockOutcome lock(PyObject *fd, bool wait) const;

    // The whole file from its start, `size` the length it is expected to have.
    Ref read_all(PyObject *fd, long long size) const;
    // All of the bytes `data`, at `offset`, however many calls that takes.
    void write_all(PyObject *fd, PyObject *data, long long offset) const;
    void reserve(PyObject *fd, long long offset, long long length) const; // posix_fallocate
    void truncate(PyObject *fd, long long size) const;
    void sync(PyObject *fd) const;
    void set_owner(PyObject *fd, long long owner, long long group) const;
    void set_mode(PyObject *fd, PyObject *mode) const;
    void unlink(PyObject *path) const;

private:
    FileStatus status_call(PyObject *name, PyObject *file) const;

    Ref globals_, os_, os_path_, fcntl_, time_;
};

// The errno of the OSError being raised, 0 if it has none; the error stays set.
int raised_errno() noexcept;

// Runs `step`; a failure of the OSError family only ends it.
template <class Step>
void unless_the_system_refuses(Step &&step)
{
    try {
        std::forward<Step>(step)();
    }
    catch (const PythonError &) {
        if (!PyErr_ExceptionMatches(PyExc_OSError))
            throw;
        PyErr_Clear();
    }
}

} // namespace tarnix::installer

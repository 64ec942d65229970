/*
 * Each file operation becomes a call to a Python function in os, fcntl, time or tempfile, with the
 * result turned into a C++ value. A failure leaves the Python exception set and travels as
 * PythonError, except in the lock request, which turns a refusal by the system into a return
 * value. The constructor imports the modules that the later calls use. Descriptors keep a plain
 * pointer to the System that opened them and close through it, so that System must outlive them
 * and stay at the same address.
 */
#include "system.h"

#include "api.h"
#include "constants.h"

#include <cerrno>
#include <utility>

#include <sys/file.h>
#include <sys/stat.h>

namespace tarnix::installer {
namespace {

long long as_integer(PyObject *number)
{
    long long value = PyLong_AsLongLong(number);
    // -1 is a legal value as well as the error mark, so only a set exception makes it a failure.
    if (value == -1 && PyErr_Occurred())
        throw PythonError{};
    return value;
}

long long integer_field(PyObject *status, PyObject *name)
{
    return as_integer(attr(status, name).get());
}

double float_field(PyObject *status, PyObject *name)
{
    Ref value = attr(status, name);
    double seconds = PyFloat_AsDouble(value.get());
    if (seconds == -1.0 && PyErr_Occurred())
        throw PythonError{};
    return seconds;
}

} // namespace

bool FileStatus::regular() const noexcept { return S_ISREG(static_cast<mode_t>(mode)); }
bool FileStatus::directory() const noexcept { return S_ISDIR(static_cast<mode_t>(mode)); }

// The descriptor held until now is closed first, or it would leak; `other` is left empty, so its
// destructor closes nothing.
Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    close_quietly();
    system_ = other.system_;
    fd_ = std::move(other.fd_);
    return *this;
}

void Descriptor::close()
{
    // Emptied before the call, so that a failed close is not tried again by the destructor, when
    // the number may already belong to another file.
    Ref fd = std::move(fd_);
    if (fd)
        system_->close(fd.get());
}

void Descriptor::close_quietly() noexcept
{
    if (fd_)
        while_raising([&] { close(); });
}

// An exception must be set on entry. The error is taken down while its attribute is read, because
// that lookup can raise an error of its own, and is put back afterwards.
int raised_errno() noexcept
{
    if (!PyErr_ExceptionMatches(PyExc_OSError))
        return 0;
    Ref error = Ref::steal(PyErr_GetRaisedException());
    Ref number = Ref::steal(PyObject_GetAttr(error.get(), constants().errno_name.get()));
    // An OSError made from a message alone has None as its errno, which gives 0 here.
    long value = number && PyLong_Check(number.get()) ? PyLong_AsLong(number.get()) : 0;
    PyErr_Clear(); // of the look at errno, if it failed
    PyErr_SetRaisedException(error.release());
    return static_cast<int>(value);
}

System::System(PyObject *globals) : globals_(new_ref(globals))
{
    const Constants &c = constants();
    os_ = import(c.os.get());
    os_path_ = attr(os_.get(), c.path.get());
    fcntl_ = import(c.fcntl.get());
    time_ = import(c.time.get());
}

Ref System::import(PyObject *name) const { return import_as_module_code(globals_.get(), name); }

double System::now() const
{
    Ref seconds = call_method(time_.get(), constants().time.get());
    double value = PyFloat_AsDouble(seconds.get());
    if (value == -1.0 && PyErr_Occurred())
        throw PythonError{};
    return value;
}

Descriptor System::open(PyObject *path, int flags) const
{
    Ref mode = integer(flags);
    return Descriptor(*this, call_method(os_.get(), constants().open.get(), path, mode.get()));
}

NewFile System::make_file(PyObject *suffix, PyObject *prefix, PyObject *folder) const
{
    const Constants &c = constants();
    Ref tempfile = import(c.tempfile.get());
    Ref made = check(PyObject_CallMethodObjArgs(tempfile.get(), c.mkstemp.get(), suffix, prefix,
                                                folder, nullptr));
    // The macros below do not check their argument, so the shape is tested first.
    if (!PyTuple_Check(made.get()) || PyTuple_GET_SIZE(made.get()) != 2) {
        PyErr_SetString(PyExc_TypeError, "tempfile.mkstemp() did not return (fd, name)");
        throw PythonError{};
    }
    // The tuple only lends its items; each gets its own reference before the tuple goes.
    return NewFile{Descriptor(*this, new_ref(PyTuple_GET_ITEM(made.get(), 0))),
                   new_ref(PyTuple_GET_ITEM(made.get(), 1))};
}

// Both descriptors share one open file, so a lock taken through the first lasts until the second
// is closed too.
Descriptor System::duplicate(PyObject *fd) const
{
    return Descriptor(*this, call_method(os_.get(), constants().dup.get(), fd));
}

void System::close(PyObject *fd) const { call_method(os_.get(), constants().close.get(), fd); }

FileStatus System::status_call(PyObject *name, PyObject *file) const
{
    const Constants &c = constants();
    Ref status = call_method(os_.get(), name, file);
    FileStatus s;
    s.mode = integer_field(status.get(), c.st_mode.get());
    s.device = integer_field(status.get(), c.st_dev.get());
    s.inode = integer_field(status.get(), c.st_ino.get());
    s.links = integer_field(status.get(), c.st_nlink.get());
    s.owner = integer_field(status.get(), c.st_uid.get());
    s.group = integer_field(status.get(), c.st_gid.get());
    s.size = integer_field(status.get(), c.st_size.get());
    s.modified = float_field(status.get(), c.modified_time.get());
    return s;
}

FileStatus System::status(PyObject *fd) const { return status_call(constants().fstat.get(), fd); }

FileStatus System::status_of(PyObject *path) const
{
    return status_call(constants().stat.get(), path);
}

FileStatus System::link_status(PyObject *path) const
{
    return status_call(constants().lstat.get(), path);
}

LockOutcome System::lock(PyObject *fd, bool wait) const
{
    Ref operation = integer(wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    // Called without `check`, since a failure has to be looked at here before it is thrown or
    // dropped.
    Ref done = Ref::steal(PyObject_CallMethodObjArgs(fcntl_.get(), constants().flock.get(), fd,
                                                     operation.get(), nullptr));
    if (done)
        return LockOutcome::taken;
    // A KeyboardInterrupt during the wait, for example, is passed on.
    if (!PyErr_ExceptionMatches(PyExc_OSError))
        throw PythonError{};
    const int number = raised_errno();
    PyErr_Clear();
    if (!wait && (number == EWOULDBLOCK || number == EAGAIN))
        return LockOutcome::held_elsewhere;
    // Any other refusal means that locks do not work here (ENOLCK, or a file
    // system without them): the edit goes on as it did before there were any.
    return LockOutcome::unsupported;
}

// Reads by explicit offset, so the descriptor's own position neither matters nor moves. Only an
// empty read ends the loop: with size 100, the first call asks for 101 bytes and gets 100, and the
// second, at offset 100, gets none. The extra byte also keeps the first request above zero when
// size is 0; a request for nothing would look like the end of the file.
Ref System::read_all(PyObject *fd, long long size) const
{
    const Constants &c = constants();
    Ref pieces = check(PyList_New(0));
    long long offset = 0;
    // One read for the expected size; more only if the file has grown.
    long long wanted = size + 1;
    for (;;) {
        Ref count = integer(wanted);
        Ref at = integer(offset);
        Ref piece = call_method(os_.get(), c.pread.get(), fd, count.get(), at.get());
        const Py_ssize_t length = PyBytes_Size(piece.get());
        if (length < 0)
            throw PythonError{};
        if (length == 0)
            break;
        check(PyList_Append(pieces.get(), piece.get()));
        offset += length;
        wanted = 1 << 20;
    }
    Ref empty = check(PyBytes_FromStringAndSize(nullptr, 0));
    return call_method(empty.get(), c.join.get(), pieces.get());
}

// A call may take only part of the data. With 10 bytes for offset 50, if the first call writes 4,
// the next writes the remaining 6 at 54. Slices of the memoryview share the data instead of
// copying it.
void System::write_all(PyObject *fd, PyObject *data, long long offset) const
{
    Ref view = check(PyMemoryView_FromObject(data));
    const Py_ssize_t total = PySequence_Size(view.get());
    if (total < 0)
        throw PythonError{};
    Py_ssize_t done = 0;
    while (done < total) {
        Ref rest = check(PySequence_GetSlice(view.get(), done, total));
        Ref at = integer(offset + done);
        Ref written = call_method(os_.get(), constants().pwrite.get(), fd, rest.get(), at.get());
        const long long count = as_integer(written.get());
        // A count of zero would repeat the same slice for ever.
        if (count <= 0) {
            // A regular file takes at least one byte or says why not.
            errno = EIO;
            PyErr_SetFromErrno(PyExc_OSError);
            throw PythonError{};
        }
        done += static_cast<Py_ssize_t>(count);
    }
}

// Claims the disk space ahead of the writes, and lengthens the file if the range ends beyond it; a
// length of zero is refused with EINVAL.
void System::reserve(PyObject *fd, long long offset, long long length) const
{
    Ref at = integer(offset);
    Ref count = integer(length);
    call_method(os_.get(), constants().posix_fallocate.get(), fd, at.get(), count.get());
}

// Also lengthens a shorter file, filling the gap with zero bytes.
void System::truncate(PyObject *fd, long long size) const
{
    Ref length = integer(size);
    call_method(os_.get(), constants().ftruncate.get(), fd, length.get());
}

// Covers only what has reached the system; text still in a Python file object's buffer must be
// flushed first.
void System::sync(PyObject *fd) const { call_method(os_.get(), constants().fsync.get(), fd); }

// An id of -1 leaves that one unchanged.
void System::set_owner(PyObject *fd, long long owner, long long group) const
{
    Ref user = integer(owner);
    Ref users = integer(group);
    call_method(os_.get(), constants().fchown.get(), fd, user.get(), users.get());
}

void System::set_mode(PyObject *fd, PyObject *mode) const
{
    call_method(os_.get(), constants().fchmod.get(), fd, mode);
}

// Removes only the name: a symbolic link goes itself, not its target, and an open file stays
// usable through its descriptors.
void System::unlink(PyObject *path) const { call_method(os_.get(), constants().unlink.get(), path); }

} // namespace tarnix::installer

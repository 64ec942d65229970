#include "text_file.h"

#include "api.h"
#include "constants.h"

#include <cerrno>
#include <utility>

namespace tarnix::installer {
namespace {

// The class attribute `name` of `type`, as the interpreter looks special
// methods up: in the own dictionary of each class along the method
// resolution order, neither the instance's nor the metaclass's; empty when
// no class has it.
Ref class_attribute(PyTypeObject *type, PyObject *name)
{
    Ref mro = new_ref(type->tp_mro); // a tuple once the type is ready
    if (!mro)
        return mro;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.get()); ++i) {
        auto *cls = reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(mro.get(), i));
        Ref namespace_ = Ref::steal(PyType_GetDict(cls)); // new reference, or none yet
        if (!namespace_)
            continue;
        PyObject *found = PyDict_GetItemWithError(namespace_.get(), name); // borrowed
        if (found != nullptr)
            return new_ref(found);
        if (PyErr_Occurred())
            throw PythonError{};
    }
    return Ref{};
}

// type(obj).<name> bound to obj, as `with` binds __enter__ and __exit__;
// empty when the type has none.
Ref special_method(PyObject *obj, PyObject *name)
{
    PyTypeObject *type = Py_TYPE(obj);
    Ref found = class_attribute(type, name);
    if (!found)
        return found;
    descrgetfunc get = Py_TYPE(found.get())->tp_descr_get;
    if (get == nullptr)
        return found;
    return check(get(found.get(), obj, reinterpret_cast<PyObject *>(type)));
}

[[noreturn]] void not_a_context_manager(PyObject *manager, const char *missed)
{
    PyErr_Format(PyExc_TypeError,
                 "'%.200s' object does not support the context manager protocol%s",
                 Py_TYPE(manager)->tp_name, missed);
    throw PythonError{};
}

// exit(type, value, traceback) for the exception being raised, with that
// exception as the one being handled meanwhile.  Returns if exit suppresses
// it; otherwise it is raised again, or replaced by exit's own failure, as in
// the interpreter.
void exit_on_error(PyObject *exit)
{
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    Ref traceback = Ref::steal(PyException_GetTraceback(raised.get()));
    Ref handled = Ref::steal(PyErr_GetHandledException());
    PyErr_SetHandledException(raised.get());
    Ref outcome = Ref::steal(PyObject_CallFunctionObjArgs(
        exit, reinterpret_cast<PyObject *>(Py_TYPE(raised.get())), raised.get(),
        traceback ? traceback.get() : Py_None, nullptr));
    int suppress = outcome ? PyObject_IsTrue(outcome.get()) : -1;
    PyErr_SetHandledException(handled.get());
    if (suppress < 0)
        throw PythonError{};
    if (suppress == 0) {
        PyErr_SetRaisedException(raised.release());
        throw PythonError{};
    }
}

// with manager as value: body(value)
// Returns what the body returned, or an empty Ref when __exit__ suppressed
// the body's exception.
template <class Body>
Ref with_block(PyObject *manager, Body &&body)
{
    const Constants &c = constants();
    Ref enter = special_method(manager, c.enter.get());
    if (!enter)
        not_a_context_manager(manager, "");
    Ref exit = special_method(manager, c.exit.get());
    if (!exit)
        not_a_context_manager(manager, " (missed __exit__ method)");
    Ref value = call(enter.get());
    Ref result;
    try {
        result = body(value.get());
    }
    catch (const PythonError &) {
        exit_on_error(exit.get());
        return Ref{};
    }
    call(exit.get(), Py_None, Py_None, Py_None);
    return result;
}

// open(file_path, "w") would refuse a page its user may not write; a
// replace needs only the directory, so the page's own permission is asked
// for here, and refused with the error open would raise.
void require_write_access(PyObject *os, PyObject *target, PyObject *file_path)
{
    const Constants &c = constants();
    Ref allowed = call_method(os, c.access.get(), target, c.write_access.get());
    if (truth(allowed.get()))
        return;
    errno = EACCES;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, file_path);
    throw PythonError{};
}

Ref permission_bits(PyObject *os, PyObject *file)
{
    const Constants &c = constants();
    Ref status = call_method(os, c.stat.get(), file);
    Ref mode = attr(status.get(), c.st_mode.get());
    return check(PyNumber_And(mode.get(), c.permission_mask.get()));
}

// with open(fd, "w") as file: file.writelines(lines); file.flush(); os.fsync(fd)
// `open` takes the descriptor over; if it fails, the descriptor is closed here.
void write_lines(PyObject *globals, PyObject *os, PyObject *fd, PyObject *lines)
{
    const Constants &c = constants();
    Ref open = lookup_global(globals, c.open.get());
    Ref file = Ref::steal(
        PyObject_CallFunctionObjArgs(open.get(), fd, c.write_mode.get(), nullptr));
    if (!file) {
        // The real open has already closed it then; a second close only fails.
        while_raising([&] { call_method(os, c.close.get(), fd); });
        throw PythonError{};
    }
    with_block(file.get(), [&](PyObject *f) {
        call_method(f, c.writelines.get(), lines);
        call_method(f, c.flush.get());
        call_method(os, c.fsync.get(), fd);
        return new_ref(Py_None);
    });
}

// with open(file_path, "w") as file: file.writelines(lines)
void write_in_place(PyObject *globals, PyObject *file_path, PyObject *lines)
{
    const Constants &c = constants();
    Ref open = lookup_global(globals, c.open.get());
    Ref file = call(open.get(), file_path, c.write_mode.get());
    with_block(file.get(), [&](PyObject *f) { return call_method(f, c.writelines.get(), lines); });
}

// Whether the error being raised says that no file may be made in the
// folder: a denied permission, or a file system mounted read-only.
bool no_file_may_be_created()
{
    if (PyErr_ExceptionMatches(PyExc_PermissionError))
        return true;
    if (!PyErr_ExceptionMatches(PyExc_OSError))
        return false;
    Ref error = Ref::steal(PyErr_GetRaisedException());
    Ref number = Ref::steal(PyObject_GetAttr(error.get(), constants().errno_name.get()));
    const bool read_only = number && PyLong_Check(number.get()) &&
                           PyLong_AsLong(number.get()) == EROFS;
    PyErr_Clear(); // of the look at errno, if it failed
    PyErr_SetRaisedException(error.release());
    return read_only;
}

// "." + the page's name + ".": a temporary page is that, 8 of mkstemp's
// letters and ".tmp", hidden and telling whose it is.
Ref temporary_prefix(PyObject *os_path, PyObject *target)
{
    const Constants &c = constants();
    Ref name = call_method(os_path, c.basename.get(), target);
    Ref head = check(PyNumber_Add(c.hidden_dot.get(), name.get()));
    return check(PyNumber_Add(head.get(), c.hidden_dot.get()));
}

bool is_temporary_page(PyObject *entry, PyObject *prefix)
{
    constexpr Py_ssize_t letters = 8; // of mkstemp's random names
    PyObject *suffix = constants().temporary_suffix.get();
    if (!PyUnicode_Check(entry))
        return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(entry);
    const Py_ssize_t head = PyUnicode_GET_LENGTH(prefix);
    if (length != head + letters + PyUnicode_GET_LENGTH(suffix))
        return false;
    if (check(static_cast<int>(PyUnicode_Tailmatch(entry, prefix, 0, length, -1))) == 0 ||
        check(static_cast<int>(PyUnicode_Tailmatch(entry, suffix, 0, length, 1))) == 0)
        return false;
    for (Py_ssize_t i = head; i < head + letters; ++i) {
        const Py_UCS4 letter = PyUnicode_READ_CHAR(entry, i);
        if (!((letter >= 'a' && letter <= 'z') || (letter >= '0' && letter <= '9') ||
              letter == '_'))
            return false;
    }
    return true;
}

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

// Temporary pages of earlier edits of this page, killed before they could
// remove their own, go once an edit has succeeded.  What the system will
// not remove stays: the page is edited all the same.
void remove_leftovers(PyObject *os, PyObject *directory, PyObject *prefix)
{
    const Constants &c = constants();
    unless_the_system_refuses([&] {
        Ref entries = call_method(os, c.listdir.get(), directory);
        Ref iterator = check(PyObject_GetIter(entries.get()));
        while (Ref entry = Ref::steal(PyIter_Next(iterator.get()))) {
            if (!is_temporary_page(entry.get(), prefix))
                continue;
            Ref path = call_method(attr(os, c.path.get()).get(), c.join.get(), directory,
                                   entry.get());
            unless_the_system_refuses([&] { call_method(os, c.unlink.get(), path.get()); });
        }
        if (PyErr_Occurred())
            throw PythonError{};
    });
}

} // namespace

Ref read_lines(PyObject *globals, PyObject *file_path)
{
    const Constants &c = constants();
    Ref open = lookup_global(globals, c.open.get());
    Ref file = call(open.get(), file_path, c.read_mode.get());
    Ref lines =
        with_block(file.get(), [&](PyObject *f) { return call_method(f, c.readlines.get()); });
    if (!lines) {
        // __exit__ swallowed the error: `lines` was never assigned.
        PyErr_SetString(PyExc_UnboundLocalError, "cannot access local variable 'lines' where it "
                                                 "is not associated with a value");
        throw PythonError{};
    }
    return lines;
}

void replace_lines(PyObject *globals, PyObject *file_path, PyObject *lines)
{
    const Constants &c = constants();
    Ref os = import_as_module_code(globals, c.os.get());
    Ref os_path = attr(os.get(), c.path.get());
    Ref real = call_method(os_path.get(), c.realpath.get(), file_path);
    Ref target = call_method(os.get(), c.fsdecode.get(), real.get());
    require_write_access(os.get(), target.get(), file_path);
    Ref mode = permission_bits(os.get(), target.get());
    Ref directory = call_method(os_path.get(), c.dirname.get(), target.get());
    Ref prefix = temporary_prefix(os_path.get(), target.get());

    // mkstemp(".tmp", prefix, directory): created with O_EXCL, readable and
    // writable by its owner only until it takes the page's bits.
    Ref tempfile = import_as_module_code(globals, c.tempfile.get());
    Ref made = Ref::steal(PyObject_CallMethodObjArgs(tempfile.get(), c.mkstemp.get(),
                                                     c.temporary_suffix.get(), prefix.get(),
                                                     directory.get(), nullptr));
    if (!made) {
        if (!no_file_may_be_created())
            throw PythonError{};
        // A writable page in a folder that is not: written as a plain edit
        // writes it.
        PyErr_Clear();
        write_in_place(globals, file_path, lines);
        return;
    }
    if (!PyTuple_Check(made.get()) || PyTuple_GET_SIZE(made.get()) != 2) {
        PyErr_SetString(PyExc_TypeError, "tempfile.mkstemp() did not return (fd, name)");
        throw PythonError{};
    }
    PyObject *fd = PyTuple_GET_ITEM(made.get(), 0);        // borrowed, `made` holds it
    PyObject *temporary = PyTuple_GET_ITEM(made.get(), 1); // borrowed, `made` holds it
    try {
        write_lines(globals, os.get(), fd, lines);
        call_method(os.get(), c.chmod.get(), temporary, mode.get());
        call_method(os.get(), c.replace.get(), temporary, target.get());
    }
    catch (const PythonError &) {
        while_raising([&] { call_method(os.get(), c.unlink.get(), temporary); });
        throw;
    }
    remove_leftovers(os.get(), directory.get(), prefix.get());
}

} // namespace tarnix::installer

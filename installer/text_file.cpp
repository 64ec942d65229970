#include "text_file.h"

#include "api.h"
#include "constants.h"
#include "in_place.h"
#include "temporary_page.h"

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

// with open(fd, "w") as file: file.writelines(lines); file.flush(); os.fsync(fd)
// `open` takes the descriptor over; if it fails, the descriptor is closed here.
void write_lines(PyObject *globals, const System &system, Ref fd, PyObject *lines)
{
    const Constants &c = constants();
    Ref open = lookup_global(globals, c.open.get());
    Ref file = Ref::steal(
        PyObject_CallFunctionObjArgs(open.get(), fd.get(), c.write_mode.get(), nullptr));
    if (!file) {
        // The real open has already closed it then; a second close only fails.
        while_raising([&] { system.close(fd.get()); });
        throw PythonError{};
    }
    with_block(file.get(), [&](PyObject *f) {
        call_method(f, c.writelines.get(), lines);
        call_method(f, c.flush.get());
        system.sync(fd.get());
        return new_ref(Py_None);
    });
}

// The page's owner and group for the temporary page, as far as the system
// allows (only a privileged user may give a file away); false where it
// does not.
bool give_owner(const System &system, const TemporaryPage &temporary, const FileStatus &page)
{
    const FileStatus own = system.status(temporary.holder());
    if (own.owner == page.owner && own.group == page.group)
        return true;
    try {
        system.set_owner(temporary.holder(), page.owner, page.group);
    }
    catch (const PythonError &) {
        if (!PyErr_ExceptionMatches(PyExc_PermissionError))
            throw;
        PyErr_Clear();
        return false;
    }
    return true;
}

// The atomic replace: the lines go into a temporary page, which takes the
// page's owner, group and permission bits and then its place.  False, with
// nothing changed, where that cannot be done.
bool replace_through_temporary(PyObject *globals, const System &system, PyObject *target,
                               PyObject *lines, const FileStatus &page)
{
    TemporaryPage temporary = TemporaryPage::make(system, target);
    if (!temporary || !give_owner(system, temporary, page))
        return false;
    write_lines(globals, system, temporary.writer(), lines);
    // After the owner: a change of owner may clear the set-user and
    // set-group bits.
    Ref mode = integer(page.mode & 07777);
    system.set_mode(temporary.holder(), mode.get());
    temporary.replace(target);
    return true;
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

void replace_lines(PyObject *globals, const System &system, PyObject *file_path,
                   PyObject *lines, const PageLock &page)
{
    const Constants &c = constants();
    Ref real = call_method(system.os_path(), c.realpath.get(), file_path);
    Ref target = call_method(system.os(), c.fsdecode.get(), real.get());
    require_write_access(system.os(), target.get(), file_path);
    // A replace would leave a second name of the page with the old text.
    if (page.status().links == 1 &&
        replace_through_temporary(globals, system, target.get(), lines, page.status())) {
        remove_leftovers(system, target.get());
        return;
    }
    rewrite_in_place(system, target.get(), lines, page);
}

} // namespace tarnix::installer

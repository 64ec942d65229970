#include "page_edit.h"

#include "api.h"
#include "constants.h"
#include "page_lock.h"
#include "system.h"
#include "text_file.h"

#include <new>
#include <utility>

namespace tarnix::installer {
namespace {

// The next item of `iterator`, or an empty Ref at its end.
Ref next_item(PyObject *iterator)
{
    Ref item = Ref::steal(PyIter_Next(iterator));
    if (!item && PyErr_Occurred())
        throw PythonError{};
    return item;
}

// `needle in haystack`
bool contains(PyObject *haystack, PyObject *needle)
{
    return check(PySequence_Contains(haystack, needle)) != 0;
}

Ref concatenated(PyObject *left, PyObject *right) { return check(PyNumber_Add(left, right)); }

// new_lines, with code_to_add after the first line that holds the
// anchor; empty if no line does.
Ref insert_after_anchor(PyObject *lines, PyObject *code_to_add, PyObject *target_line)
{
    const Constants &c = constants();
    Ref new_lines = check(PyList_New(0));
    bool found = false;
    Ref iterator = check(PyObject_GetIter(lines));
    while (Ref line = next_item(iterator.get())) {
        check(PyList_Append(new_lines.get(), line.get()));
        // As in `if target_line in line and not found:`, the containment
        // test comes first, so every line is tested, also after the entry
        // has gone in.
        if (contains(line.get(), target_line) && !found) {
            if (truth(call_method(line.get(), c.endswith.get(), c.line_feed.get()).get())) {
                Ref bare = call_method(line.get(), c.rstrip.get(), c.line_feed.get());
                Py_ssize_t last = PyList_GET_SIZE(new_lines.get()) - 1;
                check(PyList_SetItem(new_lines.get(), last, bare.release()));
            }
            check(PyList_Append(new_lines.get(), code_to_add));
            found = true;
        }
    }
    if (!found)
        new_lines.reset();
    return new_lines;
}

// Puts code_to_add after the anchor line in the lines read from the page
// held and writes them back, or says that no line holds the anchor;
// whatever goes wrong is raised.
void edit_lines(PyObject *globals, const System &system, PyObject *file_path,
                const PageLock &page, PyObject *lines, PyObject *code_to_add,
                PyObject *target_line)
{
    const Constants &c = constants();
    Ref new_lines = insert_after_anchor(lines, code_to_add, target_line);
    if (!new_lines) {
        // "Target line '" + target_line + "' not found in file. Code not added."
        Ref head = concatenated(c.not_found_head.get(), target_line);
        print_line(globals, concatenated(head.get(), c.not_found_tail.get()).get());
        return;
    }
    replace_lines(globals, system, file_path, new_lines.get(), page);
}

// Whether the line directly after the first anchor line is the entry line.
bool entry_listed(PyObject *lines)
{
    const Constants &c = constants();
    Ref iterator = check(PyObject_GetIter(lines));
    while (Ref line = next_item(iterator.get())) {
        if (!contains(line.get(), c.anchor.get()))
            continue;
        Ref following = next_item(iterator.get());
        return following && (compare(following.get(), c.entry_line.get(), Py_EQ) ||
                             compare(following.get(), c.entry_last.get(), Py_EQ));
    }
    return false;
}

// except Exception as e: print("An error occurred: " + str(e))
// Runs with `e` as the exception being handled, as the handler's code would;
// whatever the handler itself raises propagates.
void report_failure(PyObject *globals)
{
    if (!PyErr_ExceptionMatches(PyExc_Exception))
        throw PythonError{};
    Ref error = Ref::steal(PyErr_GetRaisedException());
    Ref handled = Ref::steal(PyErr_GetHandledException());
    PyErr_SetHandledException(error.get());
    try {
        Ref text = check(PyObject_Str(error.get()));
        print_line(globals, concatenated(constants().error_head.get(), text.get()).get());
    }
    catch (const PythonError &) {
        PyErr_SetHandledException(handled.get());
        throw;
    }
    PyErr_SetHandledException(handled.get());
}

// Runs `edit` under the guard of add_code_after_line: every failure of the
// Exception family is reported, the others pass on.
template <class Edit>
void reporting_failures(PyObject *globals, Edit &&edit)
{
    try {
        std::forward<Edit>(edit)();
    }
    catch (const PythonError &) {
        report_failure(globals);
    }
    catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        report_failure(globals);
    }
}

} // namespace

void add_code_after_line(PyObject *globals, PyObject *file_path, PyObject *code_to_add,
                         PyObject *target_line)
{
    reporting_failures(globals, [&] {
        System system(globals);
        PageLock page(system, file_path);
        Ref lines = read_lines(globals, file_path);
        edit_lines(globals, system, file_path, page, lines.get(), code_to_add, target_line);
    });
}

void list_entry(PyObject *globals, PyObject *file_path, PyObject *entry, PyObject *anchor)
{
    reporting_failures(globals, [&] {
        System system(globals);
        PageLock page(system, file_path);
        Ref lines = read_lines(globals, file_path);
        if (!entry_listed(lines.get()))
            edit_lines(globals, system, file_path, page, lines.get(), entry, anchor);
    });
}

} // namespace tarnix::installer

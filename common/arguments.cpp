/*
 * Maps a call's flat argument array onto one slot per parameter, raising the error text a Python
 * function would give when the two do not match. The slots hold borrowed pointers, so they are
 * good only while the caller's arguments live. Binding comes first; an optional limit can then be
 * read from its slot, where null means it was not given. Every failure sets the error indicator
 * before PythonError is thrown, as the guard at the entry point relies on that. Registration is
 * separate and ties a function to its module.
 */
#include "arguments.h"

#include "api.h"

#include <algorithm>
#include <string>

namespace tarnix {
namespace {

[[noreturn]] void type_error(const std::string &message)
{
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw PythonError{};
}

// `missing` must equal the number of null slots among the positional parameters, since it decides
// where "and" goes: two give 'a' and 'b', three give 'a', 'b', and 'c'.
std::string quoted_list(const Signature &signature, PyObject **bound, std::size_t missing)
{
    // Lists the names as the interpreter lists missing arguments: 'a', 'b'
    // and 'c'.
    std::string names;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < signature.positional; ++i) {
        if (bound[i] != nullptr)
            continue;
        ++seen;
        if (seen > 1)
            names += (seen == missing) ? (missing > 2 ? ", and " : " and ") : ", ";
        names += '\'';
        names += signature.parameters[i];
        names += '\'';
    }
    return names;
}

// Compares by text, not identity, so a keyword string that is not interned still matches; -1 means
// no parameter has that name.
std::ptrdiff_t parameter_index(const Signature &signature, PyObject *keyword)
{
    for (std::size_t i = 0; i < signature.count; ++i) {
        int equal = PyUnicode_CompareWithASCIIString(keyword, signature.parameters[i]);
        if (equal == 0)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

} // namespace

void bind_arguments(const Signature &signature, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames, PyObject **bound)
{
    // In the interpreter's order: the keywords are bound before the count
    // of positional arguments is checked.
    const std::string name = std::string(signature.function) + "()";
    const auto count = static_cast<Py_ssize_t>(signature.positional);
    // Every slot is written here, as the caller's array starts uninitialised. The minimum keeps
    // surplus positional arguments out of the keyword-only slots.
    for (std::size_t i = 0; i < signature.count; ++i)
        bound[i] = static_cast<Py_ssize_t>(i) < std::min(nargs, count) ? args[i] : nullptr;

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *keyword = PyTuple_GET_ITEM(kwnames, k); // borrowed
        if (!PyUnicode_Check(keyword))
            type_error(name + " keywords must be strings");
        std::ptrdiff_t index = parameter_index(signature, keyword);
        if (index < 0) {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'",
                         name.c_str(), keyword);
            throw PythonError{};
        }
        // A filled slot means the parameter was already given by position, as in f(1, a=2).
        if (bound[index] != nullptr)
            type_error(name + " got multiple values for argument '" +
                       signature.parameters[index] + "'");
        // A vectorcall puts the keyword values straight after the positional ones, in the order of
        // `kwnames`.
        bound[index] = args[nargs + k];
    }

    if (nargs > count) {
        std::size_t keyword_only = 0;
        for (std::size_t i = signature.positional; i < signature.count; ++i)
            keyword_only += bound[i] != nullptr;
        // With one positional parameter, two positional arguments and one keyword-only, the
        // message ends "but 2 positional arguments (and 1 keyword-only argument) were given".
        const std::string given =
            keyword_only == 0 ? ""
                              : std::string(" positional argument") + (nargs == 1 ? "" : "s") +
                                    " (and " + std::to_string(keyword_only) +
                                    " keyword-only argument" + (keyword_only == 1 ? "" : "s") +
                                    ")";
        type_error(name + " takes " + std::to_string(count) + " positional argument" +
                   (count == 1 ? "" : "s") + " but " + std::to_string(nargs) + given +
                   (nargs == 1 && keyword_only == 0 ? " was" : " were") + " given");
    }

    // Keyword-only slots are not counted, so they may stay null.
    std::size_t missing = 0;
    for (std::size_t i = 0; i < signature.positional; ++i)
        missing += bound[i] == nullptr;
    if (missing > 0)
        type_error(name + " missing " + std::to_string(missing) + " required positional argument" +
                   (missing == 1 ? "" : "s") + ": " + quoted_list(signature, bound, missing));
}

long long count_up_to(PyObject *given, long long most, const char *function,
                      const char *parameter)
{
    if (given == nullptr)
        return most;
    // A bool is an int to the interpreter, but never a count.
    if (!PyLong_Check(given) || PyBool_Check(given)) {
        PyErr_Format(PyExc_TypeError, "%s(): %s must be an int, not %.200s", function, parameter,
                     Py_TYPE(given)->tp_name);
        throw PythonError{};
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(given, &overflow);
    // -1 is also a valid result, so only the indicator tells a failure. An int too large for long
    // long sets `overflow` without an exception and is refused by the range check below.
    if (value == -1 && PyErr_Occurred())
        throw PythonError{};
    if (overflow || value < 1 || value > most) {
        PyErr_Format(PyExc_ValueError, "%s(): %s must be from 1 to %lld, not %R", function,
                     parameter, most, given);
        throw PythonError{};
    }
    return value;
}

void add_function(PyObject *module, PyMethodDef &def)
{
    Ref module_name = check(PyModule_GetNameObject(module));
    Ref function = check(PyCFunction_NewEx(&def, module, module_name.get()));
    // Adds a reference of its own, so `function` still releases its one.
    check(PyModule_AddObjectRef(module, def.ml_name, function.get()));
}

} // namespace tarnix

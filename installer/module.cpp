// The module `Add_strategy_Tarnix`: importing it lists the strategy on the
// host's page; `add_code_after_line` is its function.
#include "api.h"
#include "arguments.h"
#include "constants.h"
#include "page_edit.h"
#include "single_load.h"

namespace tarnix::installer {
namespace {

constexpr const char *page_edit_parameters[] = {"file_path", "code_to_add", "target_line"};
constexpr Signature page_edit_signature{"add_code_after_line", page_edit_parameters};

// add_code_after_line(file_path, code_to_add, target_line): `module` is the
// function's module, whose dictionary is the function's globals.
Ref add_code_after_line_call(PyObject *module, PyObject *const *bound)
{
    add_code_after_line(PyModule_GetDict(module), bound[0], bound[1], bound[2]);
    return new_ref(Py_None);
}

PyMethodDef add_code_after_line_def =
    fast_method(page_edit_signature, bound_entry<page_edit_signature, add_code_after_line_call>);

void bind(PyObject *module, PyObject *name, PyObject *value)
{
    check(PyObject_SetAttr(module, name, value));
}

// A global name of the module body, read as its code reads it.
Ref global(PyObject *module, PyObject *name)
{
    return lookup_global(PyModule_GetDict(module), name);
}

// Runs `import os, sys`.  SingleLoad has entered this module in sys.modules
// already, so a module that imports it in turn gets this one.
void import_standard_modules(PyObject *module)
{
    const Constants &c = constants();
    bind(module, c.os.get(), check(PyImport_Import(c.os.get())).get());
    bind(module, c.sys.get(), check(PyImport_Import(c.sys.get())).get());
}

// Computes os.path.dirname(os.path.abspath(__file__)) whether or not a
// bundle directory replaces it, as the module's code does.
Ref module_directory(PyObject *module)
{
    const Constants &c = constants();
    Ref os_path = attr(global(module, c.os.get()).get(), c.path.get());
    Ref file = global(module, c.dunder_file.get());
    Ref absolute = call_method(os_path.get(), c.abspath.get(), file.get());
    return call_method(os_path.get(), c.dirname.get(), absolute.get());
}

// getattr(sys, "_MEIPASS", fallback): a frozen application's bootloader sets
// that attribute to the folder of its unpacked files.
Ref bundle_directory(PyObject *module, Ref fallback)
{
    Ref sys = global(module, constants().sys.get());
    Ref directory = optional_attr(sys.get(), constants().meipass.get());
    return directory ? std::move(directory) : std::move(fallback);
}

// os.path.join(base_path, "index.html")
Ref page_path(PyObject *module)
{
    const Constants &c = constants();
    Ref os_path = attr(global(module, c.os.get()).get(), c.path.get());
    Ref base_path = global(module, c.base_path.get());
    return call_method(os_path.get(), c.join.get(), base_path.get(), c.page_name.get());
}

// add_code_after_line(file_path_html, code1, anchor), its result ignored;
// skipped when the page already lists the entry, so that a page kept from
// run to run does not gain an entry at every start of the host.
void list_strategy(PyObject *module)
{
    const Constants &c = constants();
    Ref page = global(module, c.file_path_html.get());
    Ref entry = global(module, c.code1.get());
    list_entry(PyModule_GetDict(module), page.get(), entry.get(), c.anchor.get());
}

void run_body(PyObject *module)
{
    const Constants &c = constants();
    import_standard_modules(module);
    add_function(module, add_code_after_line_def);
    bind(module, c.code1.get(), c.entry_text.get());
    Ref fallback = module_directory(module);
    bind(module, c.base_path.get(), bundle_directory(module, std::move(fallback)).get());
    bind(module, c.file_path_html.get(), page_path(module).get());
    list_strategy(module);
}

constexpr char module_name[] = "Add_strategy_Tarnix";

} // namespace
} // namespace tarnix::installer

PyMODINIT_FUNC PyInit_Add_strategy_Tarnix()
{
    using namespace tarnix::installer;
    return tarnix::SingleLoadModule<module_name, build_constants, run_body>::definition();
}

// UnresolvedPlugin.cpp - a plug-in module the loader refuses: it needs a symbol that no library
// defines, which the loader must bind when it loads the module.
extern "C" {

int torvane_test_symbol_no_library_defines();

// A pointer to it, bound at load time.
int (*torvane_test_unresolved_reference)() = &torvane_test_symbol_no_library_defines;
}

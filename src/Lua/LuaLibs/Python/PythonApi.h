#pragma once
// CPython's functions and the objects its macros stand for, loaded the first time a
// script requires "python" rather than at the program's start. Each function member has
// the name and type of the CPython function: PythonApi()->PyList_New(...). Include it
// first: Python.h sets feature macros for the system headers.
//
// The macros of Python.h that name CPython's objects (Py_None, Py_True, PyBool_Check,
// PyFloat_Check ...) or call into it (Py_DECREF, PyObject_CallMethod ...) are not used
// with the library loaded this way; the members below stand in for them.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define VELA_PYTHON_FUNCTIONS(X)                                                                                  \
  X(Py_IsInitialized) X(Py_InitializeFromConfig) X(PyConfig_InitIsolatedConfig) X(PyConfig_Clear)                \
  X(PyStatus_Exception) X(PyEval_SaveThread) X(PyGILState_Ensure) X(PyGILState_Release) X(Py_IncRef) X(Py_DecRef) \
  X(PyErr_Clear) X(PyErr_Fetch) X(PyErr_NormalizeException) X(PyErr_Occurred) X(PyImport_ImportModule)           \
  X(PySys_GetObject) X(PyObject_GetAttrString) X(PyObject_Str) X(PyObject_CallOneArg) X(PyCallable_Check)         \
  X(PyType_IsSubtype) X(PyBool_FromLong) X(PyLong_FromLongLong) X(PyLong_AsLong) X(PyLong_AsLongLongAndOverflow)   \
  X(PyLong_AsDouble) X(PyFloat_FromDouble) X(PyUnicode_DecodeUTF8) X(PyUnicode_DecodeFSDefault)                   \
  X(PyUnicode_AsEncodedString) X(PyUnicode_AsUTF8) X(PyList_New) X(PyList_Insert) X(PyDict_New) X(PyDict_SetItem) \
  X(PyDict_Next) X(PySequence_Fast) X(PySequence_Contains)

struct TPythonApi {
#define VELA_PYTHON_MEMBER(name) decltype(&::name) name;
  VELA_PYTHON_FUNCTIONS(VELA_PYTHON_MEMBER)
#undef VELA_PYTHON_MEMBER
  PyObject* NoneObject;     // Py_None
  PyObject* TrueObject;     // Py_True
  PyTypeObject* BoolType;   // PyBool_Type
  PyTypeObject* FloatType;  // PyFloat_Type
};

// The soname the program loads, e.g. "libpython3.11.so.1.0".
extern const char PythonSoname[];

// The library's functions and objects, loaded once whichever thread asks first; null when
// the library cannot be loaded. The library is loaded for the whole process to see
// (RTLD_GLOBAL): the compiled modules of Python's own library take its functions from
// there. Loading does not start the interpreter.
const TPythonApi* PythonApi();

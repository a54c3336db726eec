/* The configuration that the official CPython builds for Windows x64 were
   made with, as far as an extension module's compilation reads it (the
   interpreter's own pyconfig.h for Windows is written for MSVC). */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#define MS_WIN64
#define MS_WIN32
#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD
#define Py_WINVER 0x0602
#define Py_NTDDI 0x06020000

/* The interpreter is pythonXY.dll: its API is imported, the module's
   init function exported. */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

#define PLATFORM "win32"
#define COMPILER "[GCC (MinGW-w64)]"

#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_DOUBLE 8
#define SIZEOF_FLOAT 4
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF__BOOL 1
#define SIZEOF_HKEY 8
#define ALIGNOF_SIZE_T 8
#define ALIGNOF_LONG 4
#define ALIGNOF_MAX_ALIGN_T 8

/* Py_ssize_t is a 64-bit integer, as in the MSVC configuration. */
typedef long long Py_ssize_t;
typedef Py_ssize_t Py_hash_t;
typedef unsigned long long Py_uhash_t;
#define HAVE_PY_SSIZE_T 1
#define PY_SSIZE_T_CLEAN 1

#define HAVE_LONG_LONG 1
#define PY_LONG_LONG long long
#define PY_LLONG_MIN LLONG_MIN
#define PY_LLONG_MAX LLONG_MAX
#define PY_ULLONG_MAX ULLONG_MAX
#define HAVE_UINTPTR_T 1
#define HAVE_INTPTR_T 1
#define HAVE_STDARG_PROTOTYPES
#define HAVE_WCHAR_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STDLIB_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_ERRNO_H 1
#define HAVE_FCNTL_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_IO_H 1
#define HAVE_PROCESS_H 1
#define HAVE_DIRECT_H 1
#define HAVE_CLOCK 1
#define HAVE_FTIME 1
#define HAVE_STRERROR 1
#define HAVE_COPYSIGN 1
#define HAVE_ROUND 1
#define HAVE_HYPOT 1
#define HAVE_ACOSH 1
#define HAVE_ASINH 1
#define HAVE_ATANH 1
#define HAVE_ERF 1
#define HAVE_ERFC 1
#define HAVE_EXPM1 1
#define HAVE_LOG1P 1
#define HAVE_TGAMMA 1
#define HAVE_LGAMMA 1
#define HAVE_DYNAMIC_LOADING
#define DONT_HAVE_SIG_ALARM
#define DONT_HAVE_SIG_PAUSE
#define LONG_BIT 32
#define WORD_BIT 32
#define PY_FORMAT_SIZE_T "I"
#define Py_SOCKET_FD_CAN_BE_GE_FD_SETSIZE
#define PY_SUPPORT_TIER 1
#define PY_BIG_ENDIAN 0
#define PY_LITTLE_ENDIAN 1
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

#endif

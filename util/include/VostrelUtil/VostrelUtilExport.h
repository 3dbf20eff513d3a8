#pragma once
// Linkage of what VostrelUtil.dll exports: defined when the library itself is
// compiled, imported by every program and library that links against it.
//
// Objects of these classes cross the module boundary: every module links the
// C and C++ run times statically and allocates from the one process heap, so
// an object may be made in one module and destroyed in another, but no
// exception leaves the library (failures are return values).

#if defined(VOSTRELUTIL_BUILDING)
#define VOSTRELUTIL_API __declspec(dllexport)
#else
#define VOSTRELUTIL_API __declspec(dllimport)
#endif

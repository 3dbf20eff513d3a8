#pragma once
// Which family handles a load-point type, per operation.

class LoadPointResultTable;
class QuarantineResultTable;

namespace Pellam::detail {

enum class Operation { Quarantine = 0, Remove = 2, SetToDefault = 3 };

using QuarantineHandler = int (*)(const LoadPointResultTable&, int*);
using LoadPointHandler = int (*)(const LoadPointResultTable&);
using RestoreHandler = int (*)(const QuarantineResultTable&);

struct FamilyHandlers {
    const char* name;
    QuarantineHandler quarantine;
    LoadPointHandler remove;
    LoadPointHandler setToDefault;
    RestoreHandler restore;
};

// The family of a type, or null for a type no family handles.
const FamilyHandlers* FamilyOfType(int type);

// Reads the LoadPoints row and runs its family's operation: the result, or
// 0 with "Unable to locate load point entry. Key = " / "Unhandled load point
// type. Type = " and the number.
int DispatchLoadPointHandler(int loadPointKey, Operation operation, int* quarantineKey);

}  // namespace Pellam::detail

#pragma once
// The handler families of the registry-shaped load points: a named value (a
// Run entry), one item of a list value (an item of "AppInit_DLLs"), a whole
// key (a browser helper object, a service), and the Windows defaults of the
// values that have one. The dispatch picks a family by LoadPointType.
//
// Each operation takes row 0 of the load point's table (or of the Quarantine
// row's table when restoring) and returns 0 / 1, the restores also 3.
// A quarantine either takes the entry out of effect with its Quarantine row
// and copy in place, or leaves the entry, and no row or copy of its own
// making, behind.

#include <string>

#include "RegistryAccess.h"

class LoadPointResultTable;
class QuarantineResultTable;
class IndirectionResultTable;
class VostrelDatabase;

namespace Pellam::detail {

struct LoadPointLocation;

// How the quarantine of a value went: done, refused because the value
// already holds its type's default, or failed.
enum class QuarantineOutcome { Done, AtDefault, Failed };

QuarantineOutcome QuarantineValue(const LoadPointResultTable& table, int* quarantineKey);
int QuarantineValueEntry(const LoadPointResultTable& table, int* quarantineKey);
int RemoveValueEntry(const LoadPointResultTable& table);
int RestoreValueEntry(const QuarantineResultTable& row);

int QuarantineListItem(const LoadPointResultTable& table, int* quarantineKey);
int RemoveListItem(const LoadPointResultTable& table);
int RestoreListItem(const QuarantineResultTable& row);
// On an open key: drop the item from (append it to) the list value, keeping
// the value's type. 1 when written.
int RemoveItemFromListValue(HKEY key, const std::wstring& valueName, const std::wstring& item,
                            const std::wstring& separators);
int AddItemToListValue(HKEY key, const std::wstring& valueName, const std::wstring& item,
                       const std::wstring& separators);

int QuarantineKeyEntry(const LoadPointResultTable& table, int* quarantineKey);
int RemoveKeyEntry(const LoadPointResultTable& table);
int RestoreKeyEntry(const QuarantineResultTable& row);

int SetListToDefault(const LoadPointResultTable& table);
// The factory default command line of the types that have one (the same
// answer as the survey library's GetLoadPointDefaultValue): 1 with text set,
// 0 with text untouched.
int GetLoadPointDefaultValue(int type, std::wstring& text);
// The value SetListToDefault writes for a type.
RegistryValue DefaultValueOfType(int type);

// Startup-folder files: the row's COMMAND_LINE is the file; its copy is the
// file of the quarantine folder named by RESTORE_GUID.
int QuarantineFileEntry(const LoadPointResultTable& table, int* quarantineKey);
int RemoveFileEntry(const LoadPointResultTable& table);
int RestoreFileEntry(const QuarantineResultTable& row);

// Scheduled tasks: DISPLAY_NAME is the task name; a quarantined task stays
// registered, disabled.
int QuarantineScheduledTask(const LoadPointResultTable& table, int* quarantineKey);
int RemoveScheduledTask(const LoadPointResultTable& table);
int RestoreScheduledTask(const QuarantineResultTable& row);
// Leaves a subkey (Type, Name, Command) under the restored-entry list for the
// protection service. 1 when the subkey was created.
int RecordRestoredEntry(int type, const std::wstring& name, const std::wstring& command);

// Winsock name-space providers (53, 62) and layered providers (57, 63).
int QuarantineNameSpaceProvider(const LoadPointResultTable& table, int* quarantineKey);
int RemoveNameSpaceProvider(const LoadPointResultTable& table);
int RestoreNameSpaceProvider(const QuarantineResultTable& row);
int QuarantineLayeredProvider(const LoadPointResultTable& table, int* quarantineKey);
int RemoveLayeredProvider(const LoadPointResultTable& table);
int RestoreLayeredProvider(const QuarantineResultTable& row);

// Shared steps.

// Adds the load point's Quarantine row with the given copy name (and its
// Indirection row's name and command line when withIndirection is set and
// INDIRECTION_KEY is above 0). The new KEY; 0 with the text when no row was
// added, the named copy then deleted again.
int AddQuarantineRecord(VostrelDatabase& db, const LoadPointResultTable& table,
                        const std::wstring& backupName, bool withIndirection);
// Ends a restore's transaction: deletes the Quarantine row when the entry is
// back and commits, when began says the restore's own transaction is open
// (otherwise the deletion stands alone, and a transaction the caller holds
// is left to the caller). 1 when the row is gone, 3 (with the text) when the
// entry is back but the row stays, 0 when the entry was not put back.
int FinishRestore(VostrelDatabase& db, bool began, int quarantineKey, bool entryBack);
// Copies the entry's key tree into a new backup subkey named guid. 1 when
// done; 0 with "Unable to copy key. Error Code = " and no backup left.
int BackupKeyTree(const LoadPointLocation& location, const std::wstring& guid);
// Reads the Quarantine row by key: 1, or 0 with "Unable to locate quarantine
// entry. Key = " and the key.
int FindQuarantineRow(VostrelDatabase& db, int quarantineKey, QuarantineResultTable& row);
// The frame of an exported operation on a Quarantine row: nothing escapes, and
// without a database or the row (FindQuarantineRow's text) the result is 0;
// otherwise op's result.
using QuarantineRowOperation = int (*)(VostrelDatabase& db, const QuarantineResultTable& row,
                                       int quarantineKey);
int OnQuarantineRow(int quarantineKey, QuarantineRowOperation op);
// Deletes a backup subkey (a failure leaves only a stray copy behind).
void DropBackup(const std::wstring& name);
// "Unable to remove quarantine entry. Key = " + key.
void SetRowNotRemovedText(int quarantineKey);

}  // namespace Pellam::detail

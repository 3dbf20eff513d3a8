// The four tables of vantil.data: processes, interned paths, and the file and
// registry operations that point to both.

#include <cstdint>
#include <string>

#include "VostrelDatabase/VantilDatabase.h"

namespace {

// Times are stored as two unsigned 32-bit halves; the reader rebuilds them as
// high * 2^32 + low.
SqlValue HighHalf(unsigned long long time) {
    return SqlValue(static_cast<unsigned int>(time >> 32));
}
SqlValue LowHalf(unsigned long long time) {
    return SqlValue(static_cast<unsigned int>(time & 0xFFFFFFFFu));
}

// The pid column holds the low 32 bits of the pid as signed decimal text;
// adds and finds must agree on that form.
SqlValue PidValue(long long pid) {
    return SqlValue(static_cast<int>(static_cast<std::uint32_t>(pid)));
}

}  // namespace

int VantilDatabase::AddProcess(long long pid, int parentId, const std::wstring& path,
                               const std::wstring& user, unsigned long long startTime, int state) {
    return Insert(
        "AddProcess",
        "INSERT INTO process (id, parent_id, pid, path, user, start_time_high, "
        "start_time_low, end_time_high, end_time_low, state) "
        "VALUES (NULL, ?, ?, ?, ?, ?, ?, 0, 0, ?)",
        {parentId, PidValue(pid), path, user, HighHalf(startTime), LowHalf(startTime), state});
}

int VantilDatabase::AddPathLookup(const std::wstring& path) {
    return Insert("AddPathLookup", "INSERT INTO path_lookup (id, path) VALUES (NULL, ?)", {path});
}

int VantilDatabase::AddFileEvent(int processId, int pathId, int oldPathId, int isFolder,
                                 int eventType, unsigned long long eventTime) {
    return Insert("AddFileEvent",
                  "INSERT INTO file_event (id, process_id, path_lookup_id, old_path_lookup_id, "
                  "is_folder, event_type, event_time_high, event_time_low) "
                  "VALUES (NULL, ?, ?, ?, ?, ?, ?, ?)",
                  {processId, pathId, oldPathId, isFolder ? 1 : 0, eventType, HighHalf(eventTime),
                   LowHalf(eventTime)});
}

int VantilDatabase::AddRegEvent(int processId, int pathId, const std::wstring& value, int valueType,
                                int eventType, unsigned long long eventTime) {
    return Insert(
        "AddRegEvent",
        "INSERT INTO reg_event (id, process_id, path_lookup_id, value, value_type, "
        "event_type, event_time_high, event_time_low) "
        "VALUES (NULL, ?, ?, ?, ?, ?, ?, ?)",
        {processId, pathId, value, valueType, eventType, HighHalf(eventTime), LowHalf(eventTime)});
}

int VantilDatabase::UpdateProcessEndTime(int id, unsigned long long endTime) {
    return Execute("UpdateProcessEndTime",
                   "UPDATE process SET end_time_high = ?, end_time_low = ? WHERE id = ?",
                   {HighHalf(endTime), LowHalf(endTime), id});
}

int VantilDatabase::UpdateProcessState(int id, int state) {
    return Execute("UpdateProcessState", "UPDATE process SET state = ? WHERE id = ?", {state, id});
}

int VantilDatabase::SetProcessParentId(int id, int parentId) {
    return Execute("SetProcessParentId", "UPDATE process SET parent_id = ? WHERE id = ?",
                   {parentId, id});
}

int VantilDatabase::RequestActiveProcesses(VantilProcessResultTable& table) {
    return Query("RequestActiveProcesses", "SELECT * FROM process WHERE state = 1", {}, table);
}

int VantilDatabase::FindActiveProcess(long long pid, VantilProcessResultTable& table) {
    // The bound number meets a text column: SQLite compares it as text, which
    // is the form AddProcess stored.
    return Query("FindActiveProcess", "SELECT * FROM process WHERE pid = ? AND state = 1",
                 {PidValue(pid)}, table);
}

int VantilDatabase::FindPathLookup(const std::wstring& path, PathLookupResultTable& table) {
    return Query("FindPathLookup", "SELECT * FROM path_lookup WHERE path = ?", {path}, table);
}

int VantilDatabase::GetPathLookupId(const std::wstring& path, int add) {
    if (path.empty()) return -1;
    PathLookupResultTable found;
    if (FindPathLookup(path, found)) return found.GetId(0);
    if (!add) return -1;
    // Another process may store the same new path between the find and the
    // insert; its row is then the answer, found again.
    const SqlValue params[] = {path};
    const int id = InsertUnlessPresent(
        "GetPathLookupId", "INSERT INTO path_lookup (id, path) VALUES (NULL, ?)", params);
    if (id != 0) return id;
    PathLookupResultTable stored;
    if (FindPathLookup(path, stored)) return stored.GetId(0);
    return -1;
}

int VantilDatabase::GetActiveProcessId(long long pid) {
    VantilProcessResultTable found;
    if (!FindActiveProcess(pid, found)) return 0;
    return found.GetId(0);
}

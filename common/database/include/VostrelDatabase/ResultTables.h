#pragma once
// The per-table result tables and the two row views.
//
// Each table class adds, behind the ResultTable base, a resolved flag and one
// signed 32-bit column position per column of its table, in the order of its
// kColumns list. These objects are built by one module and read by another
// (the survey library's exported functions take tables the caller filled), so
// the members and their order are fixed: add getters freely, never members.
//
// Getter convention: the first getter call looks up every column position by
// name (-1 for a column the result lacks) and fixes them for the object's
// life, also when the table held no column names yet. Then
//   int getter:  the getter's default (-1 unless noted) when the column is
//                missing or the table holds no row; 0 past the last row or for
//                an empty (NULL) cell; -1 for a value beyond the signed 32-bit
//                range (clamping it could give another row's key); otherwise
//                the cell's decimal value;
//   text getter: empty when the column is missing or past the last row,
//                otherwise the cell decoded from the library's UTF-8 form;
//   flag getter: 1 only when the cell is exactly "Y".

// windows.h first: it renames GetCommandLine to GetCommandLineW, and the
// getters of that name must be renamed alike in every file.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <type_traits>

#include "VostrelDatabase/ResultTable.h"

// Shared part of the per-table classes: the resolved flag and the positions.
template <typename Derived, std::size_t N>
class ColumnResultTable : public ResultTable {
public:
    ColumnResultTable() {
        for (auto& position : positions_) position = -1;
    }

    // Looks up the column positions by name on the first call only. Tables
    // filled by one cached statement share one column map; the positions
    // found for the last map seen (per thread) serve every table of that map
    // without looking the names up again. The cache knows the map by its
    // serial, which no later map takes, and holds nothing that needs a
    // destructor: a thread ending tears it down with nothing to release.
    void ResolveColumns() const {
        if (resolved_) return;
        struct Cache {
            std::uint64_t serial;
            std::int32_t positions[N];
        };
        static_assert(std::is_trivially_destructible_v<Cache>);
        thread_local Cache cache{};
        const std::shared_ptr<const ColumnMap>& map = SharedColumnMap();
        if (map && cache.serial == map->serial) {
            for (std::size_t i = 0; i < N; ++i) positions_[i] = cache.positions[i];
        } else {
            for (std::size_t i = 0; i < N; ++i) {
                positions_[i] = GetColumnIndex(Derived::kColumns[i]);
            }
            if (map) {
                cache.serial = map->serial;
                for (std::size_t i = 0; i < N; ++i) cache.positions[i] = positions_[i];
            }
        }
        resolved_ = 1;
    }

protected:
    int Position(std::size_t column) const {
        ResolveColumns();
        return positions_[column];
    }
    int Int(std::size_t column, int row, int defaultValue = -1) const {
        return IntAt(Position(column), row, defaultValue);
    }
    std::wstring Text(std::size_t column, int row) const { return TextAt(Position(column), row); }
    int Flag(std::size_t column, int row) const { return FlagAt(Position(column), row); }
    std::uint32_t Bits(std::size_t column, int row, std::uint32_t defaultValue = 0) const {
        return BitsAt(Position(column), row, defaultValue);
    }

private:
    mutable std::int32_t resolved_ = 0;
    mutable std::int32_t positions_[N];
};

class LoadPointResultTable;
class ChangeEventResultTable;

// A view of one row of a LoadPointResultTable: the table is not owned and
// must outlive the view. Unbound, every int getter gives -1 and every text
// getter an empty text.
class LoadPointResultRow {
public:
    LoadPointResultRow() = default;
    void Set(const LoadPointResultTable* table, int row) {
        table_ = table;
        row_ = row;
    }
    void Attach(const LoadPointResultTable* table, int row) { Set(table, row); }

    int GetKey() const;
    int GetLPType() const;
    int GetChangeEventKey() const;
    int GetIndirectionKey() const;
    std::wstring GetUserID() const;
    std::wstring GetEntryName() const;
    std::wstring GetCommandLine() const;
    std::wstring GetCreationTime() const;
    std::wstring GetDisplayName() const;

private:
    const LoadPointResultTable* table_ = nullptr;
    std::int32_t row_ = 0;
};

// A view of one row of a ChangeEventResultTable, as LoadPointResultRow.
class ChangeEventResultRow {
public:
    ChangeEventResultRow() = default;
    void Set(const ChangeEventResultTable* table, int row) {
        table_ = table;
        row_ = row;
    }
    void Attach(const ChangeEventResultTable* table, int row) { Set(table, row); }

    int GetKey() const;
    int GetProcessEntryKey() const;
    int GetLoadPointKey() const;
    int GetEventType() const;
    std::wstring GetEventTime() const;

private:
    const ChangeEventResultTable* table_ = nullptr;
    std::int32_t row_ = 0;
};

// ---- Vostrel.data ----------------------------------------------------------

class LoadPointResultTable : public ColumnResultTable<LoadPointResultTable, 9> {
public:
    static constexpr const char* kColumns[] = {
        "KEY",           "LP_TYPE",         "USER_ID",
        "ENTRY_NAME",    "COMMAND_LINE",    "CHANGE_EVENT_KEY",
        "CREATION_TIME", "INDIRECTION_KEY", "DISPLAY_NAME"};

    int GetKey(int row) const { return Int(0, row); }
    int GetLPType(int row) const { return Int(1, row); }
    std::wstring GetUserID(int row) const { return Text(2, row); }
    std::wstring GetEntryName(int row) const { return Text(3, row); }
    std::wstring GetCommandLine(int row) const { return Text(4, row); }
    int GetChangeEventKey(int row) const { return Int(5, row); }
    std::wstring GetCreationTime(int row) const { return Text(6, row); }
    int GetIndirectionKey(int row) const { return Int(7, row); }
    std::wstring GetDisplayName(int row) const { return Text(8, row); }

    // Binds the view to this table and that row (not checked); returns 1.
    int GetRow(LoadPointResultRow& view, int row) const {
        view.Set(this, row);
        return 1;
    }
};

class IndirectionResultTable : public ColumnResultTable<IndirectionResultTable, 4> {
public:
    static constexpr const char* kColumns[] = {"KEY", "ENTRY_NAME", "COMMAND_LINE", "LP_KEY"};

    int GetKey(int row) const { return Int(0, row); }
    std::wstring GetEntryName(int row) const { return Text(1, row); }
    std::wstring GetCommandLine(int row) const { return Text(2, row); }
    int GetLPKey(int row) const { return Int(3, row); }
};

class ChangeEventResultTable : public ColumnResultTable<ChangeEventResultTable, 5> {
public:
    static constexpr const char* kColumns[] = {"KEY", "EVENT_TIME", "PROCESS_ENTRY_KEY",
                                               "LOAD_POINT_KEY", "EVENT_TYPE"};

    int GetKey(int row) const { return Int(0, row); }
    std::wstring GetEventTime(int row) const { return Text(1, row); }
    int GetProcessEntryKey(int row) const { return Int(2, row); }
    int GetLoadPointKey(int row) const { return Int(3, row); }
    int GetEventType(int row) const { return Int(4, row); }

    int GetRow(ChangeEventResultRow& view, int row) const {
        view.Set(this, row);
        return 1;
    }
};

// Adds no members: its column positions are kept once per process, resolved
// from the first object that holds column names (every query of ExtendedEvent
// selects all columns in the schema's order, so all results agree). An object
// that holds no names yet reads every column as missing and leaves the
// process-wide positions unresolved.
class ExtendedEventResultTable : public ResultTable {
public:
    static constexpr const char* kColumns[] = {"KEY",     "CHANGE_EVENT_KEY", "EX_EVENT_TYPE",
                                               "PARAM_0", "PARAM_1",          "PARAM_2",
                                               "PARAM_3", "PARAM_4",          "PARAM_5"};

    int GetKey(int row) const { return IntAt(Position(0), row, -1); }
    int GetChangeEventKey(int row) const { return IntAt(Position(1), row, -1); }
    int GetExEventType(int row) const { return IntAt(Position(2), row, -1); }
    // PARAM_0 .. PARAM_5 for i 0 .. 5; empty for any other i.
    std::wstring GetParam(int i, int row) const;

    void ResolveColumns() const;

private:
    int Position(std::size_t column) const;
};

class ProcessResultTable : public ColumnResultTable<ProcessResultTable, 20> {
public:
    static constexpr const char* kColumns[] = {"KEY",
                                               "PROCESS_PATH",
                                               "PROCESS_FILE_NAME",
                                               "FILE_SIZE",
                                               "FILE_CREATED",
                                               "FILE_MODIFIED",
                                               "FILE_ACCESSED",
                                               "VERSION",
                                               "DESCRIPTION",
                                               "COPYRIGHT",
                                               "COMMENTS",
                                               "COMPANY_NAME",
                                               "INTERNAL_NAME",
                                               "LEGAL_TRADEMARKS",
                                               "ORIGINAL_FILE_NAME",
                                               "PRODUCT_NAME",
                                               "PRODUCT_VERSION",
                                               "BROWSER_PROCESS",
                                               "DIGITAL_SIGNATURE_KEY",
                                               "DOWNLOAD_DATA"};

    int GetKey(int row) const { return Int(0, row); }
    std::wstring GetProcessPath(int row) const { return Text(1, row); }
    std::wstring GetProcessFileName(int row) const { return Text(2, row); }
    std::wstring GetFileSize(int row) const { return Text(3, row); }
    std::wstring GetFileCreated(int row) const { return Text(4, row); }
    std::wstring GetFileModified(int row) const { return Text(5, row); }
    std::wstring GetFileAccessed(int row) const { return Text(6, row); }
    std::wstring GetVersion(int row) const { return Text(7, row); }
    std::wstring GetDescription(int row) const { return Text(8, row); }
    std::wstring GetCopyright(int row) const { return Text(9, row); }
    std::wstring GetComments(int row) const { return Text(10, row); }
    std::wstring GetCompanyName(int row) const { return Text(11, row); }
    std::wstring GetInternalName(int row) const { return Text(12, row); }
    std::wstring GetLegalTrademarks(int row) const { return Text(13, row); }
    std::wstring GetOriginalFileName(int row) const { return Text(14, row); }
    std::wstring GetProductName(int row) const { return Text(15, row); }
    std::wstring GetProductVersion(int row) const { return Text(16, row); }
    int IsBrowserProcess(int row) const { return Flag(17, row); }
    int GetDigitalSignatureKey(int row) const { return Int(18, row); }
    std::wstring GetDownloadData(int row) const { return Text(19, row); }
};

// SIGNED_TIME comes before SIGNER_EMAIL here, unlike the table.
class DigitalSignatureResultTable : public ColumnResultTable<DigitalSignatureResultTable, 6> {
public:
    static constexpr const char* kColumns[] = {"KEY",          "SIGNER_NAME", "SIGNED_TIME",
                                               "SIGNER_EMAIL", "VALID",       "COUNTER_SIGNER_KEY"};

    int GetKey(int row) const { return Int(0, row); }
    std::wstring GetSignerName(int row) const { return Text(1, row); }
    std::wstring GetSignedTime(int row) const { return Text(2, row); }
    std::wstring GetSignerEmail(int row) const { return Text(3, row); }
    int IsValid(int row) const { return Flag(4, row); }
    int GetCounterSignerKey(int row) const { return Int(5, row); }
};

class QuarantineResultTable : public ColumnResultTable<QuarantineResultTable, 15> {
public:
    static constexpr const char* kColumns[] = {
        "KEY",           "QUARANTINE_TIME",  "RESTORE_GUID",
        "OLD_LP_KEY",    "LP_TYPE",          "USER_ID",
        "ENTRY_NAME",    "COMMAND_LINE",     "CHANGE_EVENT_KEY",
        "CREATION_TIME", "INDIRECTION_NAME", "INDIRECTION_COMMAND_LINE",
        "DISPLAY_NAME",  "REASON",           "RESTORE_TARGET_PATH"};

    int GetKey(int row) const { return Int(0, row); }
    std::wstring GetQuarantineTime(int row) const { return Text(1, row); }
    std::wstring GetRestoreGUID(int row) const { return Text(2, row); }
    int GetOldLPKey(int row) const { return Int(3, row); }
    int GetLPType(int row) const { return Int(4, row); }
    std::wstring GetUserID(int row) const { return Text(5, row); }
    std::wstring GetEntryName(int row) const { return Text(6, row); }
    std::wstring GetCommandLine(int row) const { return Text(7, row); }
    int GetChangeEventKey(int row) const { return Int(8, row); }
    std::wstring GetCreationTime(int row) const { return Text(9, row); }
    std::wstring GetIndirectionName(int row) const { return Text(10, row); }
    std::wstring GetIndirectionCommandLine(int row) const { return Text(11, row); }
    std::wstring GetDisplayName(int row) const { return Text(12, row); }
    int GetReason(int row) const { return Int(13, row); }
    std::wstring GetRestoreTargetPath(int row) const { return Text(14, row); }
};

class NotifyListResultTable : public ColumnResultTable<NotifyListResultTable, 2> {
public:
    static constexpr const char* kColumns[] = {"KEY", "NOTIFY_KEYS"};

    int GetKey(int row) const { return Int(0, row); }
    std::wstring GetNotifyKeys(int row) const { return Text(1, row); }
    // Appends the keys listed in the row's NOTIFY_KEYS (decimal texts joined
    // by ",") to the caller's list, in text order, duplicates included; a
    // piece without digits gives 0. Returns 0, leaving the list alone, when
    // the text is empty.
    int GetNotifyKeyList(std::list<int>& keys, int row) const;
};

class NotifyResultTable : public ColumnResultTable<NotifyResultTable, 5> {
public:
    static constexpr const char* kColumns[] = {"KEY", "LIST_KEY", "NOTIFY_TYPE", "NOTIFY_TIME",
                                               "INFO"};

    int GetKey(int row) const { return Int(0, row); }
    int GetListKey(int row) const { return Int(1, row); }
    int GetNotifyType(int row) const { return Int(2, row); }
    std::wstring GetNotifyTime(int row) const { return Text(3, row); }
    std::wstring GetInfo(int row) const { return Text(4, row); }
};

class SystemSettingResultTable : public ColumnResultTable<SystemSettingResultTable, 6> {
public:
    static constexpr const char* kColumns[] = {
        "KEY", "TYPE", "USER_ID", "PATH", "CHANGE_EVENT_KEY", "CURRENT_VALUE"};

    int GetKey(int row) const { return Int(0, row); }
    int GetType(int row) const { return Int(1, row); }
    std::wstring GetUserID(int row) const { return Text(2, row); }
    std::wstring GetPath(int row) const { return Text(3, row); }
    int GetChangeEventKey(int row) const { return Int(4, row); }
    std::wstring GetCurrentValue(int row) const { return Text(5, row); }
};

class FileExtensionResultTable : public ColumnResultTable<FileExtensionResultTable, 7> {
public:
    static constexpr const char* kColumns[] = {"KEY",  "TYPE",        "USER_ID",         "ENTRY_ID",
                                               "VERB", "ENTRY_VALUE", "CHANGE_EVENT_KEY"};

    int GetKey(int row) const { return Int(0, row); }
    int GetType(int row) const { return Int(1, row); }
    std::wstring GetUserID(int row) const { return Text(2, row); }
    std::wstring GetEntryID(int row) const { return Text(3, row); }
    std::wstring GetVerb(int row) const { return Text(4, row); }
    std::wstring GetEntryValue(int row) const { return Text(5, row); }
    int GetChangeEventKey(int row) const { return Int(6, row); }
};

class EvalReportResultTable : public ColumnResultTable<EvalReportResultTable, 7> {
public:
    static constexpr const char* kColumns[] = {
        "KEY", "LP_KEY", "CHANGE_EVENT_KEY", "EVAL_RESULT", "ZPR_RATING", "EVAL_TAGS", "VRESULT"};

    int GetKey(int row) const { return Int(0, row); }
    int GetLPKey(int row) const { return Int(1, row); }
    int GetChangeEventKey(int row) const { return Int(2, row); }
    int GetEvalResult(int row) const { return Int(3, row); }
    int GetZPRRating(int row) const { return Int(4, row); }
    std::wstring GetEvalTags(int row) const { return Text(5, row); }
    std::wstring GetVResult(int row) const { return Text(6, row); }
};

class VRStateResultTable : public ColumnResultTable<VRStateResultTable, 5> {
public:
    static constexpr const char* kColumns[] = {"KEY", "STATE_TYPE", "VALUE_1", "VALUE_2",
                                               "VALUE_3"};

    int GetKey(int row) const { return Int(0, row); }
    int GetStateType(int row) const { return Int(1, row); }
    std::wstring GetValue1(int row) const { return Text(2, row); }
    std::wstring GetValue2(int row) const { return Text(3, row); }
    std::wstring GetValue3(int row) const { return Text(4, row); }
};

class AlertResultTable : public ColumnResultTable<AlertResultTable, 9> {
public:
    static constexpr const char* kColumns[] = {"KEY",       "ALERT_TYPE", "ALERT_TIME",
                                               "STR_VAL_1", "STR_VAL_2",  "STR_VAL_3",
                                               "INT_VAL_1", "INT_VAL_2",  "INT_VAL_3"};

    int GetKey(int row) const { return Int(0, row); }
    int GetAlertType(int row) const { return Int(1, row); }
    std::wstring GetAlertTime(int row) const { return Text(2, row); }
    std::wstring GetStrVal1(int row) const { return Text(3, row); }
    std::wstring GetStrVal2(int row) const { return Text(4, row); }
    std::wstring GetStrVal3(int row) const { return Text(5, row); }
    int GetIntVal1(int row) const { return Int(6, row); }
    int GetIntVal2(int row) const { return Int(7, row); }
    int GetIntVal3(int row) const { return Int(8, row); }
};

// ---- Ratings.data -----------------------------------------------------------

class RatingResultTable : public ColumnResultTable<RatingResultTable, 9> {
public:
    static constexpr const char* kColumns[] = {"KEY",           "RATING",  "COMMENT",
                                               "MD5",           "SHA1",    "FILE_SIZE_HIGH",
                                               "FILE_SIZE_LOW", "VRESULT", "SHA256"};

    int GetKey(int row) const { return Int(0, row); }
    int GetRating(int row) const { return Int(1, row); }
    std::wstring GetComment(int row) const { return Text(2, row); }
    std::wstring GetMD5(int row) const { return Text(3, row); }
    std::wstring GetSHA1(int row) const { return Text(4, row); }
    // The two halves of the file size as their 32 bits (0 when missing),
    // whether the cell holds them signed or unsigned.
    int GetFileSizeHigh(int row) const { return static_cast<int>(Bits(5, row)); }
    int GetFileSizeLow(int row) const { return static_cast<int>(Bits(6, row)); }
    // The whole size rebuilt from the two halves (0 when missing).
    std::uint64_t GetFileSize(int row) const {
        return (static_cast<std::uint64_t>(Bits(5, row)) << 32) | Bits(6, row);
    }
    std::wstring GetVResult(int row) const { return Text(7, row); }
    std::wstring GetSHA256(int row) const { return Text(8, row); }
};

// ---- vantil.data ------------------------------------------------------------
// The time-half getters return the 32 bits of the stored unsigned half, so that
// high * 2^32 + low rebuilds the 64-bit time.

class VantilProcessResultTable : public ColumnResultTable<VantilProcessResultTable, 10> {
public:
    static constexpr const char* kColumns[] = {"id",
                                               "parent_id",
                                               "pid",
                                               "path",
                                               "user",
                                               "start_time_high",
                                               "start_time_low",
                                               "end_time_high",
                                               "end_time_low",
                                               "state"};

    int GetId(int row) const { return Int(0, row); }
    int GetParentId(int row) const { return Int(1, row); }
    int GetPid(int row) const { return Int(2, row); }
    std::wstring GetPath(int row) const { return Text(3, row); }
    std::wstring GetUser(int row) const { return Text(4, row); }
    std::uint32_t GetStartTimeHigh(int row) const { return Bits(5, row); }
    std::uint32_t GetStartTimeLow(int row) const { return Bits(6, row); }
    std::uint32_t GetEndTimeHigh(int row) const { return Bits(7, row); }
    std::uint32_t GetEndTimeLow(int row) const { return Bits(8, row); }
    int GetState(int row) const { return Int(9, row); }
};

class PathLookupResultTable : public ColumnResultTable<PathLookupResultTable, 2> {
public:
    static constexpr const char* kColumns[] = {"id", "path"};

    int GetId(int row) const { return Int(0, row); }
    std::wstring GetPath(int row) const { return Text(1, row); }
};

class FileEventResultTable : public ColumnResultTable<FileEventResultTable, 8> {
public:
    static constexpr const char* kColumns[] = {
        "id",        "process_id", "path_lookup_id",  "old_path_lookup_id",
        "is_folder", "event_type", "event_time_high", "event_time_low"};

    int GetId(int row) const { return Int(0, row); }
    int GetProcessId(int row) const { return Int(1, row); }
    int GetPathLookupId(int row) const { return Int(2, row); }
    int GetOldPathLookupId(int row) const { return Int(3, row); }
    // 1 when the stored value is greater than 0.
    int GetIsFolder(int row) const { return Int(4, row, 0) > 0 ? 1 : 0; }
    int GetEventType(int row) const { return Int(5, row, 0); }
    std::uint32_t GetEventTimeHigh(int row) const { return Bits(6, row); }
    std::uint32_t GetEventTimeLow(int row) const { return Bits(7, row, 0xFFFFFFFFu); }
};

class RegEventResultTable : public ColumnResultTable<RegEventResultTable, 8> {
public:
    static constexpr const char* kColumns[] = {
        "id",         "process_id", "path_lookup_id",  "value",
        "value_type", "event_type", "event_time_high", "event_time_low"};

    int GetId(int row) const { return Int(0, row); }
    int GetProcessId(int row) const { return Int(1, row); }
    int GetPathLookupId(int row) const { return Int(2, row); }
    std::wstring GetValue(int row) const { return Text(3, row); }
    int GetValueType(int row) const { return Int(4, row); }
    int GetEventType(int row) const { return Int(5, row, 0); }
    std::uint32_t GetEventTimeHigh(int row) const { return Bits(6, row); }
    std::uint32_t GetEventTimeLow(int row) const { return Bits(7, row); }
};

// ---- Row views --------------------------------------------------------------

inline int LoadPointResultRow::GetKey() const {
    return table_ ? table_->GetKey(row_) : -1;
}
inline int LoadPointResultRow::GetLPType() const {
    return table_ ? table_->GetLPType(row_) : -1;
}
inline int LoadPointResultRow::GetChangeEventKey() const {
    return table_ ? table_->GetChangeEventKey(row_) : -1;
}
inline int LoadPointResultRow::GetIndirectionKey() const {
    return table_ ? table_->GetIndirectionKey(row_) : -1;
}
inline std::wstring LoadPointResultRow::GetUserID() const {
    return table_ ? table_->GetUserID(row_) : std::wstring();
}
inline std::wstring LoadPointResultRow::GetEntryName() const {
    return table_ ? table_->GetEntryName(row_) : std::wstring();
}
inline std::wstring LoadPointResultRow::GetCommandLine() const {
    return table_ ? table_->GetCommandLine(row_) : std::wstring();
}
inline std::wstring LoadPointResultRow::GetCreationTime() const {
    return table_ ? table_->GetCreationTime(row_) : std::wstring();
}
inline std::wstring LoadPointResultRow::GetDisplayName() const {
    return table_ ? table_->GetDisplayName(row_) : std::wstring();
}

inline int ChangeEventResultRow::GetKey() const {
    return table_ ? table_->GetKey(row_) : -1;
}
inline int ChangeEventResultRow::GetProcessEntryKey() const {
    return table_ ? table_->GetProcessEntryKey(row_) : -1;
}
inline int ChangeEventResultRow::GetLoadPointKey() const {
    return table_ ? table_->GetLoadPointKey(row_) : -1;
}
inline int ChangeEventResultRow::GetEventType() const {
    return table_ ? table_->GetEventType(row_) : -1;
}
inline std::wstring ChangeEventResultRow::GetEventTime() const {
    return table_ ? table_->GetEventTime(row_) : std::wstring();
}

#pragma once
// The codes of ChangeEvents.EVENT_TYPE and ExtendedEvent.EX_EVENT_TYPE, and the
// record that carries one ExtendedEvent row between the programs and the
// database. The database stores the codes as plain integers; the meanings
// below are those the writing programs agree on.

#include <string>

class ExtendedEventResultTable;

// ChangeEvents.EVENT_TYPE. LOAD_POINT_KEY and PROCESS_ENTRY_KEY hold what the
// comment says (a load point and the acting process unless noted).
enum ChangeEventType {
    EVENT_LP_REFRESH = 0,  // process key 0
    EVENT_LP_CHANGED = 1,
    EVENT_LP_DELETED = 2,
    EVENT_LP_QUARANTINED = 3,           // process key 0
    EVENT_LP_NOTIFY = 4,                // process key: the new Notify key
    EVENT_LP_REEVALUATED = 5,           // both keys 0
    EVENT_LP_SCAN_ADDED = 6,            // both keys 0
    EVENT_SETTING_CHANGED = 7,          // load-point key: a SystemSetting key
    EVENT_FILE_EXTENSION_CHANGED = 8,   // load-point key: a FileExtension key
    EVENT_SETTINGS_SCANNED = 9,         // both keys 0
    EVENT_LP_REMOVED_BY_USER = 10,      // process key 0
    EVENT_LP_QUARANTINED_BY_USER = 11,  // process key 0
    EVENT_LP_RESTORED = 12,             // load-point key: a Quarantine key
    EVENT_LP_ADDED = 13,
    EVENT_FILE_EXTENSION_DELETED = 14,  // load-point key: a FileExtension key
    EVENT_QUARANTINE_DELETED = 15,      // Quarantine key, the record's OLD_LP_KEY
    EVENT_LP_REMOVED = 16,              // process key 0
};

// ExtendedEvent.EX_EVENT_TYPE: what the LoadPointExtEventData setters write.
// 0 marks a record that was never filled; such a record is not stored.
enum ExtendedEventType {
    EXT_EVENT_NONE = 0,
    EXT_EVENT_LP_CREATED = 1,
    EXT_EVENT_LP_CHANGED = 2,
    EXT_EVENT_LP_DISPLAY_NAME_CHANGED = 3,
    EXT_EVENT_LP_DELETED = 4,
    EXT_EVENT_LP_QUARANTINED = 5,
    EXT_EVENT_LP_QUARANTINED_FLAGGED = 6,
    EXT_EVENT_LP_RESTORED = 7,
    EXT_EVENT_LP_RESTORED_FLAGGED = 8,
};

// One ExtendedEvent row in memory: the kind and six text parameters.
// The layout is shared by every module that passes the record on.
class ExtendedEventData {
public:
    static constexpr int ParamCount = 6;

    ExtendedEventData();
    // Row `row` of a result table; a row past the end gives keys and kind 0
    // and empty parameters.
    ExtendedEventData(const ExtendedEventResultTable& table, int row);
    virtual ~ExtendedEventData();

    int SetExEventType(int kind);
    int GetExEventType() const { return exEventType_; }
    void SetChangeEventKey(int key) { changeEventKey_ = key; }
    int GetChangeEventKey() const { return changeEventKey_; }
    int GetKey() const { return key_; }

    // Parameter i for i in 0..5; the spare empty text for any other index.
    const std::wstring& GetParam(int i) const;
    // 1 after setting parameter i (0..5); 0, changing nothing, otherwise.
    int SetParam(int i, const std::wstring& text);

    void SetParam0(int value);
    void SetParam1(const std::wstring& text) { SetParam(1, text); }
    void SetParam2(const std::wstring& text) { SetParam(2, text); }
    void SetParam3(int value);
    void SetParam4(const std::wstring& text) { SetParam(4, text); }
    void SetParam5(const std::wstring& text) { SetParam(5, text); }

    // The parameter read as a decimal integer: leading blanks and a sign
    // allowed, reading stops at the first other character, no digits gives 0,
    // values beyond 32 bits clamp to the nearest limit.
    int GetParam0AsInt() const;
    int GetParam3AsInt() const;
    const std::wstring& GetParam1() const { return params_[1]; }
    const std::wstring& GetParam2() const { return params_[2]; }
    const std::wstring& GetParam4() const { return params_[4]; }
    const std::wstring& GetParam5() const { return params_[5]; }

protected:
    int key_ = 0;
    int changeEventKey_ = 0;
    int exEventType_ = 0;
    std::wstring params_[ParamCount];
    std::wstring spare_;
};

// The details of one load-point change. Each kind setter sets the kind, puts
// a non-empty display name into PARAM_1, then PARAM_4 and PARAM_5 as its kind
// needs; SetLoadPointValues fills PARAM_0, PARAM_1 (only while it is empty)
// and PARAM_2, so a display name given to a kind setter wins in either order.
class LoadPointExtEventData : public ExtendedEventData {
public:
    LoadPointExtEventData();
    ~LoadPointExtEventData() override;

    void SetLoadPointValues(int lpType, const std::wstring& displayName,
                            const std::wstring& entryName);
    void SetCreatedValues(const std::wstring& value, const std::wstring& displayName);
    void SetChangedValues(const std::wstring& value, const std::wstring& previousValue,
                          const std::wstring& displayName);
    void SetDisplayNameChangedValues(const std::wstring& newName, const std::wstring& oldName);
    void SetDeletedValues(const std::wstring& value, const std::wstring& displayName);
    void SetQuarantinedValues(int flag, const std::wstring& value, const std::wstring& displayName);
    void SetRestoredValues(int flag, const std::wstring& value, const std::wstring& displayName);

private:
    void SetDisplayNameIfGiven(const std::wstring& displayName);
};

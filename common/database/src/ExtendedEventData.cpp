// The ExtendedEvent record and the setters that fill it for one load-point change.

#include "VostrelDatabase/ExtendedEventData.h"

#include "TRVUtilities/Text.h"
#include "VostrelDatabase/ResultTables.h"
#include "DecimalText.h"

ExtendedEventData::ExtendedEventData() = default;

ExtendedEventData::ExtendedEventData(const ExtendedEventResultTable& table, int row)
    : key_(table.GetKey(row)),
      changeEventKey_(table.GetChangeEventKey(row)),
      exEventType_(table.GetExEventType(row)) {
    for (int i = 0; i < ParamCount; ++i) params_[i] = table.GetParam(i, row);
}

ExtendedEventData::~ExtendedEventData() = default;

int ExtendedEventData::SetExEventType(int kind) {
    exEventType_ = kind;
    return kind;
}

const std::wstring& ExtendedEventData::GetParam(int i) const {
    if (i < 0 || i >= ParamCount) return spare_;
    return params_[i];
}

int ExtendedEventData::SetParam(int i, const std::wstring& text) {
    if (i < 0 || i >= ParamCount) return 0;
    params_[i] = text;
    return 1;
}

void ExtendedEventData::SetParam0(int value) {
    SetParam(0, TRVUtilities::NumberToTextW(value));
}
void ExtendedEventData::SetParam3(int value) {
    SetParam(3, TRVUtilities::NumberToTextW(value));
}
int ExtendedEventData::GetParam0AsInt() const {
    return VostrelDatabaseDetail::ParseDecimal32(std::wstring_view(params_[0]));
}
int ExtendedEventData::GetParam3AsInt() const {
    return VostrelDatabaseDetail::ParseDecimal32(std::wstring_view(params_[3]));
}

LoadPointExtEventData::LoadPointExtEventData() = default;
LoadPointExtEventData::~LoadPointExtEventData() = default;

void LoadPointExtEventData::SetDisplayNameIfGiven(const std::wstring& displayName) {
    if (!displayName.empty()) SetParam1(displayName);
}

void LoadPointExtEventData::SetLoadPointValues(int lpType, const std::wstring& displayName,
                                               const std::wstring& entryName) {
    SetParam0(lpType);
    if (params_[1].empty()) SetParam1(displayName);
    SetParam2(entryName);
}

void LoadPointExtEventData::SetCreatedValues(const std::wstring& value,
                                             const std::wstring& displayName) {
    SetExEventType(EXT_EVENT_LP_CREATED);
    SetDisplayNameIfGiven(displayName);
    SetParam4(value);
}

void LoadPointExtEventData::SetChangedValues(const std::wstring& value,
                                             const std::wstring& previousValue,
                                             const std::wstring& displayName) {
    SetExEventType(EXT_EVENT_LP_CHANGED);
    SetDisplayNameIfGiven(displayName);
    SetParam4(value);
    SetParam5(previousValue);
}

void LoadPointExtEventData::SetDisplayNameChangedValues(const std::wstring& newName,
                                                        const std::wstring& oldName) {
    SetExEventType(EXT_EVENT_LP_DISPLAY_NAME_CHANGED);
    SetDisplayNameIfGiven(newName);
    SetParam4(newName);
    SetParam5(oldName);
}

void LoadPointExtEventData::SetDeletedValues(const std::wstring& value,
                                             const std::wstring& displayName) {
    SetExEventType(EXT_EVENT_LP_DELETED);
    SetDisplayNameIfGiven(displayName);
    SetParam4(value);
}

void LoadPointExtEventData::SetQuarantinedValues(int flag, const std::wstring& value,
                                                 const std::wstring& displayName) {
    SetExEventType(flag ? EXT_EVENT_LP_QUARANTINED_FLAGGED : EXT_EVENT_LP_QUARANTINED);
    SetDisplayNameIfGiven(displayName);
    SetParam4(value);
}

void LoadPointExtEventData::SetRestoredValues(int flag, const std::wstring& value,
                                              const std::wstring& displayName) {
    SetExEventType(flag ? EXT_EVENT_LP_RESTORED_FLAGGED : EXT_EVENT_LP_RESTORED);
    SetDisplayNameIfGiven(displayName);
    SetParam4(value);
}

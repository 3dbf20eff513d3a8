#pragma once
// Alerts: what the protection side did or decided that the user should be
// told about, one row of the Alert table each. The protection service and the
// control panel fill an alert through one of the subclasses and save it; the
// user interface loads every new row into a VostrelAlert and reads it through
// the subclass its type calls for.
//
// The subclasses add no fields: they only name the base fields, so a loaded
// VostrelAlert may be read as any of them. Which column holds what:
//
//   class                     STR_VAL_1     STR_VAL_2   INT_VAL_1       INT_VAL_2        INT_VAL_3
//   VostrelAutorunAlert       user          entry name  load-point key  load-point type  score
//   VostrelProfileChangeAlert                           old profile     new profile
//   VostrelTarvoAlert         account name              1: user detached
//
// STR_VAL_3 is written by no setter; it is saved and loaded like the others.

// windows.h first: it renames GetUserName to GetUserNameW, and the getter of
// that name must be renamed alike in every file.
#include <windows.h>

#include <string>

#include "VostrelUtil/TessikProfileType.h"
#include "VostrelUtil/VostrelUtilExport.h"

class VostrelDatabase;
class AlertResultTable;

namespace VostrelUtil {

// ALERT_TYPE of a row (stored, so the numbers are fixed).
enum AlertType : int {
    ALERT_NONE = 0,                    // a new alert before a setter ran
    ALERT_EVALUATED = 1,               // a load point was evaluated
    ALERT_QUARANTINED = 2,             // ... quarantined
    ALERT_QUARANTINED_BY_CONSOLE = 3,  // ... on the management console's command
    ALERT_DELETED = 4,                 // ... deleted
    ALERT_DELETED_BY_CONSOLE = 5,      // ... on the management console's command
    ALERT_EVALUATED_FLAGGED = 6,       // evaluated, with the caller's flag set
    ALERT_UNUSED = 7,                  // written by nothing
    ALERT_QUARANTINE_DELETED = 8,      // deleted from quarantine
    ALERT_QUARANTINE_DELETED_BY_CONSOLE = 9,
    ALERT_PROFILE_CHANGED = 10,  // the protection profile changed
    ALERT_TARVO_ATTACHED = 11,   // attached to a management-console account
    ALERT_TARVO_DETACHED = 12,   // detached from it
};

class VOSTRELUTIL_API VostrelAlert {
public:
    // Key 0, type 0, empty texts, integers 0.
    VostrelAlert();
    VostrelAlert(const VostrelAlert& other);
    VostrelAlert& operator=(const VostrelAlert& other);
    virtual ~VostrelAlert();

    int GetAlertKey() const { return key_; }
    AlertType GetAlertType() const { return type_; }
    // SQLite's local time of the insert, "YYYY-MM-DD HH:MM:SS"; empty until
    // loaded.
    const std::wstring& GetAlertTime() const { return time_; }

    // Inserts one row with the type, the three texts and the three integers
    // (KEY and ALERT_TIME chosen by the database). The alert's own key and
    // time are neither used nor updated. 1 when inserted, 0 otherwise (a null
    // database included; the database logs the failure).
    int Save(VostrelDatabase* database) const;
    // Every field from the row. A row the table does not hold leaves the
    // alert unchanged.
    void Load(const AlertResultTable& table, int row);
    // The row with that KEY; 1 when it exists and was loaded, else 0 with the
    // alert unchanged.
    int Load(VostrelDatabase* database, int key);

protected:
    int key_ = 0;
    AlertType type_ = ALERT_NONE;
    std::wstring time_;
    std::wstring str1_;
    std::wstring str2_;
    std::wstring str3_;
    int int1_ = 0;
    int int2_ = 0;
    int int3_ = 0;
};

// A load point that was evaluated, quarantined, deleted or deleted from
// quarantine.
class VOSTRELUTIL_API VostrelAutorunAlert : public VostrelAlert {
public:
    VostrelAutorunAlert();
    VostrelAutorunAlert(const VostrelAutorunAlert& other);
    VostrelAutorunAlert& operator=(const VostrelAutorunAlert& other);
    ~VostrelAutorunAlert() override;

    // Type 6 when flag is non-zero, else 1.
    void SetEvalValues(int loadPointKey, int loadPointType, int score, const std::wstring& user,
                       const std::wstring& entryName, int flag);
    // The next three leave the score unchanged. Type 3 / 5 / 9 when byConsole
    // is non-zero, else 2 / 4 / 8.
    void SetQuarantineValues(int loadPointKey, int loadPointType, const std::wstring& user,
                             const std::wstring& entryName, int byConsole);
    void SetDeleteValues(int loadPointKey, int loadPointType, const std::wstring& user,
                         const std::wstring& entryName, int byConsole);
    void SetQuarantineDeleteValues(int loadPointKey, int loadPointType, const std::wstring& user,
                                   const std::wstring& entryName, int byConsole);

    // The scope of the load point (user id or control set).
    const std::wstring& GetUserNameW() const { return str1_; }
    const std::wstring& GetEntryName() const { return str2_; }
    int GetLoadPointKey() const { return int1_; }
    int GetLoadPointType() const { return int2_; }
    // Evaluation alerts only.
    int GetEvalResult() const { return int3_; }

private:
    void SetLoadPointValues(AlertType type, int loadPointKey, int loadPointType,
                            const std::wstring& user, const std::wstring& entryName);
};

class VOSTRELUTIL_API VostrelProfileChangeAlert : public VostrelAlert {
public:
    // Type 10, both profiles 0 (Off) until set.
    VostrelProfileChangeAlert();
    VostrelProfileChangeAlert(const VostrelProfileChangeAlert& other);
    VostrelProfileChangeAlert& operator=(const VostrelProfileChangeAlert& other);
    ~VostrelProfileChangeAlert() override;

    void SetOldProfileType(TessikProfileType profile) { int1_ = profile; }
    void SetNewProfileType(TessikProfileType profile) { int2_ = profile; }
    TessikProfileType GetOldProfileType() const { return static_cast<TessikProfileType>(int1_); }
    TessikProfileType GetNewProfileType() const { return static_cast<TessikProfileType>(int2_); }
};

// Attachment to and detachment from a management-console account.
class VOSTRELUTIL_API VostrelTarvoAlert : public VostrelAlert {
public:
    VostrelTarvoAlert();
    VostrelTarvoAlert(const VostrelTarvoAlert& other);
    VostrelTarvoAlert& operator=(const VostrelTarvoAlert& other);
    ~VostrelTarvoAlert() override;

    // Type 11.
    void SetTarvoAttachValues(const std::wstring& accountName);
    // Type 12; the first integer is 1 when byUser is non-zero, else 0.
    void SetTarvoDetachValues(const std::wstring& accountName, int byUser);

    const std::wstring& GetAccountName() const { return str1_; }
    // 1 exactly when the first integer is 1.
    int IsUserInstigatedDetach() const { return int1_ == 1 ? 1 : 0; }
};

}  // namespace VostrelUtil

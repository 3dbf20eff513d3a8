#pragma once
// What the protection service's loop needs of its link to the management
// console (TarvoLink). UnattachedConsoleLink behaves as a computer that was
// never attached: it cannot connect and fetches nothing; a work object run
// without Start uses it.

#include <string>

#include "dispatch/TessikActions.h"

class ChangeEventResultTable;

class ITessikConsoleLink {
public:
    virtual ~ITessikConsoleLink() = default;
    // 1 when connected.
    virtual int Connect() = 0;
    virtual int IsConnected() const = 0;
    // Sends the computer's state to the console; 1 on success.
    virtual int Synchronise() = 0;
    // The console's settings record: 1 with level set (the group profile
    // level, -1 when the console sets none) when a record came back.
    virtual int FetchProfileLevel(int& level) = 0;
    // The pending console messages: 1 when a list came back (it may be
    // empty); the link keeps it until the next fetch.
    virtual int FetchMessages() = 0;
    // Executes the last fetched list through the service's actions.
    virtual void ExecuteFetchedMessages(ITessikActions& actions) = 0;
    // Reports the change events to the console; 1 on success.
    virtual int ReportChanges(const ChangeEventResultTable& events) = 0;
    // Writes the current time as the last console contact
    // (tarvo_last_update_time).
    virtual void WriteUpdateTime() = 0;
    // Tells the console this computer has been detached; 1 on success.
    virtual int DropSystem() = 0;
    // Send the current TessikProfile and tarvo_access values; 1 on success.
    virtual int ReportProfileType() = 0;
    virtual int ReportRemoteAccess() = 0;
    // The console account's name; empty when unattached.
    virtual std::wstring GetAccountName() const = 0;
    // What tarvo_uid holds while this computer is attached: written back
    // when a process that may not change it did; empty when unattached.
    virtual std::wstring GetClientUID() const = 0;
    // Forgets the identity and reads it again (after a detach the stored
    // identity is gone and the link becomes unattached).
    virtual void Reload() = 0;
};

class UnattachedConsoleLink : public ITessikConsoleLink {
public:
    int Connect() override { return 0; }
    int IsConnected() const override { return 0; }
    int Synchronise() override { return 0; }
    int FetchProfileLevel(int&) override { return 0; }
    int FetchMessages() override { return 0; }
    void ExecuteFetchedMessages(ITessikActions&) override {}
    int ReportChanges(const ChangeEventResultTable&) override { return 0; }
    void WriteUpdateTime() override {}
    int DropSystem() override { return 0; }
    int ReportProfileType() override { return 0; }
    int ReportRemoteAccess() override { return 0; }
    std::wstring GetAccountName() const override { return {}; }
    std::wstring GetClientUID() const override { return {}; }
    void Reload() override {}
};

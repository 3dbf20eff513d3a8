#pragma once
// The control sets of the machine: the HKLM\SYSTEM subkeys named
// "ControlSet..." (each read on its own; "CurrentControlSet" is a link to
// one of them and never read as such), and the selected set where the
// registry keeps it as CurrentControlSet itself (read through that key,
// TRVUtilities::ControlSetReadPath).

#include <windows.h>

#include <list>
#include <string>

using ControlSetList = std::list<std::wstring>;

// The first 10 characters are exactly "ControlSet" (letter case counts).
int IsControlSetName(const std::wstring& name);
// Appends the control sets under HKLM\SYSTEM in enumeration order, then the
// selected set kept in CurrentControlSet when no key of its name was listed
// (the list is not cleared); nothing when the key cannot be opened. Always 1.
int AppendControlSets(ControlSetList& list);

#pragma once
// What the client learns from the machine: the system fields sent with the
// system settings, the local time of a load-point event, the adapter whose
// address is reported, and the patch folder a client update lands in.

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <string>

#include "TarvoNet/TarvoNet.h"

namespace TarvoNet {

// Adds the system fields ("os", "processor", "memory", "name", "domain" or
// "workgroup", "ip_addr", "mac_addr", "proc_arch", "current_control_set"),
// collected afresh; a value that comes out empty is not added.
void CollectSystemFields(TarvoFields& fields);

// The reported adapter: the first one that is up, is neither the loopback
// nor a tunnel and has an IPv4 address that converts to text. ip and mac
// ("001A2B3C4D5E") are set only when one is found (Winsock must be started).
bool ChooseAdapter(const IP_ADAPTER_ADDRESSES* first, std::wstring& ip, std::wstring& mac);

// GetAdaptersAddresses for IPv4 with a buffer grown to what the system asks
// for, then ChooseAdapter; false (nothing set) when none fits.
bool FindReportedAdapter(std::wstring& ip, std::wstring& mac);

// "YYYY-MM-DD hh:mm:ss" of the instant (seconds since 1970 UTC) in the zone,
// or in the machine's current zone when zone is null; empty when it cannot
// be converted.
std::wstring FormatEventTime(long long time, const TIME_ZONE_INFORMATION* zone);

// "<common application data>\Kelmar Verozaru\Vostrel\patch".
std::wstring PatchFolderPath();

}  // namespace TarvoNet

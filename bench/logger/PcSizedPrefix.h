#pragma once
// A Wine prefix filled with as many load points as a Windows PC holds.
//
// A fresh prefix has few of them (some two dozen services, no control set the
// scan reads, no scheduled tasks, empty Run keys), so a rescan there reads
// about a hundred keys and its fixed costs hide what it costs per load point.
// PopulatePcSizedPrefix writes, with the ordinary registry and file calls, a
// set of load points of every family the full scan reads, in the places and
// formats the scanners read them, pointing at files of the prefix. It is
// meant for a throw-away copy of the build's prefix (make bench makes one).

#include <string>

// Writes the load points into the prefix this program runs in and prints a
// line per family. The same set every run, and a second run changes nothing.
// 0 when every write succeeded, else 1 (the failed writes are printed).
int PopulatePcSizedPrefix();

// Whether the prefix this program runs in was filled by PopulatePcSizedPrefix
// (every write of its set succeeded).
bool IsPcSizedPrefix();

// The LoadPoints rows of the database file at path, counted per load-point
// type: "N rows (type:rows ...)"; "unreadable" when the file cannot be read.
std::string DescribeStoredLoadPoints(const std::wstring& databasePath);

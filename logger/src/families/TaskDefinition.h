#pragma once
// One scheduled-task file, read for what the task starts and whether it is
// enabled. The task files are XML in whatever encoding the scheduler wrote
// (UTF-16 with a byte-order mark on Windows, UTF-8 with a mark and a comment
// from Wine's schtasks); the reader detects it. Pure: no registry, and the
// file is only read.

#include <cstddef>
#include <cstdint>
#include <string>

#include <pugixml.hpp>

class TaskDefinition {
public:
    TaskDefinition() = default;
    TaskDefinition(const TaskDefinition&) = delete;
    TaskDefinition& operator=(const TaskDefinition&) = delete;

    // Parses the bytes of a task file: 1 when they are well-formed XML with a
    // "Task" element, else 0 and the fields keep what they held.
    int LoadBytes(const void* data, std::size_t size);

    // "Settings/Enabled" is "true" in any letter case; a task without it is
    // disabled.
    std::uint32_t enabled = 0;
    // The first action is a COM handler (no "Exec" action at all).
    std::uint32_t isComHandler = 0;
    // "Exec/Command", or "ComHandler/ClassId" of a COM-handler task.
    std::wstring command;
    std::wstring arguments;
    // The command, one blank and the arguments when there are any; empty for
    // a COM-handler task.
    std::wstring commandLine;

private:
    int ReadDocument(const pugi::xml_parse_result& result);

    pugi::xml_document document_;
};

// libFuzzer target: the bytes of one scheduled-task file through the
// task-file reader (encoding detection, XML parsing, field reading). The
// input is copied into a buffer of exactly its size, so AddressSanitizer sees
// any read past it. A load that fails must leave the fields as they were.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "families/TaskDefinition.h"

namespace {

struct Fields {
    std::uint32_t enabled;
    std::uint32_t isComHandler;
    std::wstring command;
    std::wstring arguments;
    std::wstring commandLine;
    bool operator==(const Fields&) const = default;
};

Fields FieldsOf(const TaskDefinition& task) {
    return {task.enabled, task.isComHandler, task.command, task.arguments, task.commandLine};
}

// One load on a reader that may hold an earlier task's fields.
void LoadAndCheck(TaskDefinition& task, const std::uint8_t* data, std::size_t size) {
    const Fields before = FieldsOf(task);
    if (task.LoadBytes(data, size) == 0) {
        if (!(FieldsOf(task) == before)) std::abort();
        return;
    }
    const Fields after = FieldsOf(task);
    if (after.enabled > 1 || after.isComHandler > 1) std::abort();
    if (after.isComHandler && !after.commandLine.empty()) std::abort();
    if (!after.isComHandler && after.commandLine.compare(0, after.command.size(), after.command))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);

    TaskDefinition task;
    // Once on a fresh reader, then on one that has read a task already.
    LoadAndCheck(task, bytes.get(), size);
    static const char kTask[] =
        "<Task><Settings><Enabled>true</Enabled></Settings>"
        "<Actions><Exec><Command>a.exe</Command><Arguments>-b</Arguments></Exec></Actions></Task>";
    if (task.LoadBytes(kTask, sizeof kTask - 1) != 1) std::abort();
    LoadAndCheck(task, bytes.get(), size);
    return 0;
}

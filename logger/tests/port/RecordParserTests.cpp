// The record layout, the bounded batch reader, the entries' rules and the
// file-object tracking, on fixture batches.

#include <gtest/gtest.h>

#include "LoggerTestUtil.h"

using fixtures::FileData;
using fixtures::Record;
using fixtures::RegistryData;
using fixtures::Utf16;
using loggertest::RecordingSink;

namespace {

std::vector<std::wstring> Decode(const std::vector<ReplayBatch>& batches, RecordingSink& sink) {
    fixtures::FixedPathTranslator paths;
    LookoutRecordDecoder decoder(paths);
    for (const ReplayBatch& batch : batches) {
        decoder.DecodeBatch(reinterpret_cast<const uint8_t*>(batch.bytes.data()),
                            batch.bytes.size(), batch.count, sink);
    }
    return sink.lines;
}

// A registry entry built from one record.
RegistryEntry RegistryFrom(uint32_t type, const std::string& value, uint32_t code = 0x2000) {
    std::string bytes =
        Record(code, type, 0, 1, 2, RegistryData(L"\\REGISTRY\\MACHINE\\K", L"v", value));
    LookoutBatchReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1);
    LookoutRecord record;
    EXPECT_TRUE(reader.Next(record));
    return RegistryEntry(record);
}

std::string Units(std::initializer_list<int> units) {
    std::string out;
    for (int u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    }
    return out;
}

}  // namespace

TEST(RecordParser, MainRoadBatchesGiveTheExpectedEntriesInOrder) {
    RecordingSink sink;
    EXPECT_EQ(Decode(fixtures::MainRoadBatches(), sink), fixtures::MainRoadExpected());
    EXPECT_TRUE(sink.faults.empty());
}

TEST(RecordParser, MalformedBatchesAreReportedAndNeverReadPast) {
    RecordingSink sink;
    EXPECT_EQ(Decode(fixtures::MalformedBatches(), sink), fixtures::MalformedExpected());
    // Count past the buffer, DataLength past the end, three texts without
    // NUL, three records without data, a cut header.
    ASSERT_EQ(sink.faults.size(), 9u);
    EXPECT_NE(sink.faults[0].find(L"4294967295 records"), std::wstring::npos) << sink.faults[0];
    EXPECT_NE(sink.faults[1].find(L"runs past the end"), std::wstring::npos) << sink.faults[1];
    EXPECT_NE(sink.faults[2].find(L"no NUL after its path"), std::wstring::npos) << sink.faults[2];
    EXPECT_NE(sink.faults[3].find(L"no NUL after its value name"), std::wstring::npos);
    EXPECT_NE(sink.faults[5].find(L"carries no data"), std::wstring::npos) << sink.faults[5];
}

TEST(RecordParser, BatchReaderStepsBy48PlusDataLengthAndStopsAtTheCount) {
    // Odd data lengths put the next record at an odd offset.
    std::string bytes = Record(0x800, 0, 1, 0, 0, "abc") + Record(0x1000, 0, 2, 0, 0, "x") +
                        Record(0x800, 0, 3, 0, 0);
    LookoutBatchReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 2);
    LookoutRecord record;
    ASSERT_TRUE(reader.Next(record));
    EXPECT_EQ(record.subjectId, 1u);
    EXPECT_EQ(record.dataLength, 3u);
    EXPECT_EQ(reader.GetOffset(), 51u);
    ASSERT_TRUE(reader.Next(record));
    EXPECT_EQ(record.subjectId, 2u);
    EXPECT_EQ(record.eventCode, 0x1000u);
    EXPECT_FALSE(reader.Next(record));  // the count, not the buffer, ends it
    EXPECT_EQ(reader.GetFault(), LookoutBatchReader::Fault::None);

    LookoutBatchReader empty(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
    EXPECT_FALSE(empty.Next(record));
    LookoutBatchReader none(nullptr, 0, 3);
    EXPECT_FALSE(none.Next(record));
    EXPECT_EQ(none.GetFault(), LookoutBatchReader::Fault::HeaderPastEnd);
}

TEST(RecordParser, ARecordWhoseDataEndsExactlyAtTheEndOfTheBatchIsRead) {
    // The driver fills its buffer to the last byte: the last record's four
    // bytes after its data (the stride's rest) need not be there.
    const std::string value = Utf16(L"C:\\edge.exe");
    const std::string last =
        Record(0x2000, REG_SZ, 0, 7, 1, RegistryData(L"\\REGISTRY\\MACHINE\\K", L"v", value));
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t count;
        size_t cut;  // bytes taken off the end
        bool read;
    };
    const std::string before = Record(0x800, 0, 1, 0, 0, "abc");
    const Case cases[] = {
        {"alone, exact fit", last, 1, 4, true},
        {"after another record, exact fit", before + last, 2, 4, true},
        {"with its spare bytes", before + last, 2, 0, true},
        {"one data byte short", before + last, 2, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t size = c.bytes.size() - c.cut;
        // The batch in a buffer of exactly its size, so that a read past the
        // end is a read of memory the batch does not own.
        std::vector<uint8_t> buffer(c.bytes.begin(), c.bytes.begin() + size);
        LookoutBatchReader reader(buffer.data(), buffer.size(), c.count);
        LookoutRecord record;
        for (uint32_t i = 0; i + 1 < c.count; ++i) ASSERT_TRUE(reader.Next(record));
        EXPECT_EQ(reader.Next(record), c.read);
        if (c.read) {
            EXPECT_EQ(reader.GetFault(), LookoutBatchReader::Fault::None);
            EXPECT_EQ(record.processId, 7u);
            // The data ends where the batch ends (or its spare bytes begin).
            EXPECT_EQ(record.data + record.dataLength, buffer.data() + size - (c.cut ? 0 : 4));
            RegistryEntry entry(record);
            std::wstring text;
            ASSERT_EQ(entry.GetDataText(text, 0), 1);
            EXPECT_EQ(text, L"C:\\edge.exe");
        } else {
            EXPECT_EQ(reader.GetFault(), LookoutBatchReader::Fault::DataPastEnd);
        }
    }
}

TEST(RecordParser, EventCodesAreClassifiedProcessThenThreadThenRegistryRange) {
    struct Case {
        uint32_t code;
        Lookout::RecordKind kind;
    } cases[] = {
        {0x200, Lookout::RecordKind::Process},   {0x400, Lookout::RecordKind::Process},
        {0x600, Lookout::RecordKind::Process},   {0xA00, Lookout::RecordKind::Process},
        {0x800, Lookout::RecordKind::Thread},    {0x1800, Lookout::RecordKind::Thread},
        {0x2000, Lookout::RecordKind::Registry}, {0x3000, Lookout::RecordKind::Registry},
        {0x8000, Lookout::RecordKind::Registry}, {0x8001, Lookout::RecordKind::File},
        {1, Lookout::RecordKind::File},          {128, Lookout::RecordKind::File},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lookout::ClassifyEventCode(c.code), c.kind) << std::hex << c.code;
    }
}

TEST(RecordParser, ProcessAndThreadStatesOnlyForTheExactCodes) {
    struct Case {
        uint32_t code;
        bool process;
        uint32_t state;
    } cases[] = {
        {0x400, true, PROCESS_EXITED},         {0x600, true, PROCESS_STATE_UNKNOWN},
        {0x800, false, THREAD_CREATED},        {0x1000, false, THREAD_EXITED},
        {0x1800, false, THREAD_STATE_UNKNOWN},
    };
    for (const Case& c : cases) {
        std::string bytes = Record(c.code, 0, 42, 7, 8);
        LookoutBatchReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1);
        LookoutRecord record;
        ASSERT_TRUE(reader.Next(record));
        if (c.process) {
            ProcessEntry entry(record);
            EXPECT_EQ(entry.GetState(), c.state) << std::hex << c.code;
            EXPECT_EQ(entry.GetThreadId(), 0u);
            EXPECT_TRUE(entry.GetImagePath().empty());
        } else {
            ThreadEntry entry(record);
            EXPECT_EQ(entry.GetState(), c.state) << std::hex << c.code;
            EXPECT_EQ(entry.GetThreadId(), 8u);
        }
    }
}

TEST(RecordParser, EntriesCarryTheReceiptTime) {
    RegistryEntry entry = RegistryFrom(1, Utf16(L"x"));
    const std::wstring& t = entry.GetTimeText();
    ASSERT_EQ(t.size(), 19u) << t;
    EXPECT_EQ(t[4], L'-');
    EXPECT_EQ(t[10], L' ');
    EXPECT_EQ(t[13], L':');
}

TEST(RecordParser, MultiStringItems) {
    struct Case {
        std::string data;
        std::vector<std::wstring> items;
    } cases[] = {
        {Units({'a', 0, 'b', 0, 0}), {L"a", L"b"}},
        {Units({'a', 0, 'b', 0}), {L"a", L"b", L""}},
        {Units({0}), {}},
        {Units({'a', 0, 0}), {L"a"}},
        {Units({'a', 'b'}), {L"ab"}},  // no NUL: the item ends with the data
        {Units({'a', 0, 'b'}), {L"a", L"b"}},
        {Units({'a', 0}) + "\x01", {L"a", L""}},  // an odd last byte is not a character
    };
    for (const Case& c : cases) {
        RegistryEntry entry = RegistryFrom(7, c.data);
        std::vector<std::wstring> got;
        std::wstring item;
        for (uint32_t i = 0; entry.GetDataText(item, i); ++i) got.push_back(item);
        EXPECT_EQ(got, c.items);
        EXPECT_EQ(entry.GetDataItemCount(), c.items.size());
    }
}

TEST(RecordParser, DataTextByValueType) {
    struct Case {
        uint32_t type;
        std::string data;
        int result;
        std::wstring text;
    } cases[] = {
        {4, std::string("\x2c\x01\x00\x00", 4), 1, L"300"},
        {4, std::string("\xff\xff\xff\xff", 4), 1, L"-1"},
        {4, std::string("\x2c\x01", 2), 0, L""},
        {3, std::string("\x01\xab\xff", 3), 1, L"01 ab ff"},
        {1, Utf16(L"abc") + Utf16(L"rest"), 1, L"abc"},
        {2, Utf16(L"%SystemRoot%\\x", false), 1, L"%SystemRoot%\\x"},
        {11, std::string(8, '\x01'), 0, L""},  // REG_QWORD
        {0, std::string("z", 1), 0, L""},
    };
    for (const Case& c : cases) {
        RegistryEntry entry = RegistryFrom(c.type, c.data);
        std::wstring text;
        EXPECT_EQ(entry.GetDataText(text, 0), c.result) << c.type;
        EXPECT_EQ(text, c.text) << c.type;
    }
    RegistryEntry noData = RegistryFrom(3, std::string());
    std::wstring text;
    EXPECT_EQ(noData.GetDataText(text, 0), 0);
    EXPECT_FALSE(noData.HasData());
}

TEST(RecordParser, GetDataSizesAndCopies) {
    RegistryEntry entry = RegistryFrom(3, std::string("\x01\x02\x03", 3));
    uint64_t size = 0;
    EXPECT_EQ(entry.GetData(nullptr, size), 1);
    EXPECT_EQ(size, 3u);
    char small[2];
    uint64_t smallSize = sizeof(small);
    EXPECT_EQ(entry.GetData(small, smallSize), 0);
    char big[8] = {};
    uint64_t bigSize = sizeof(big);
    EXPECT_EQ(entry.GetData(big, bigSize), 1);
    EXPECT_EQ(bigSize, 8u);
    EXPECT_EQ(std::string(big, 3), std::string("\x01\x02\x03", 3));

    RegistryEntry empty = RegistryFrom(3, std::string());
    uint64_t emptySize = 5;
    EXPECT_EQ(empty.GetData(nullptr, emptySize), 0);
    EXPECT_EQ(emptySize, 5u);
}

TEST(RecordParser, RegistryDataIsSizedFromTheRecord) {
    // Far beyond 2,048 bytes; a text that fills the data has no NUL to run past.
    std::wstring command(5000, L'x');
    RegistryEntry entry = RegistryFrom(1, Utf16(command, false));
    std::wstring text;
    ASSERT_EQ(entry.GetDataText(text, 0), 1);
    EXPECT_EQ(text, command);
    EXPECT_EQ(entry.GetKeyPath(), L"\\REGISTRY\\MACHINE\\K");
}

TEST(RecordParser, ADeletedValuesNameRunsToTheLastNulAndASetValueCanTakeItsTail) {
    using namespace std::string_literals;
    const std::wstring key = L"\\REGISTRY\\MACHINE\\K";
    auto entryOf = [](const std::string& bytes) {
        LookoutBatchReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1);
        LookoutRecord record;
        EXPECT_TRUE(reader.Next(record));
        return RegistryEntry(record);
    };
    // A deletion carries the counted name alone: NULs inside are the name's.
    RegistryEntry deleted =
        entryOf(Record(0x4000, 1, 0, 1, 2, Utf16(key) + Utf16(L"HcNul\0Tail"s)));
    EXPECT_EQ(deleted.GetValueName(), L"HcNul\0Tail"s);
    EXPECT_FALSE(deleted.HasData());
    RegistryEntry plain = entryOf(Record(0x4000, 1, 0, 1, 2, Utf16(key) + Utf16(L"Plain")));
    EXPECT_EQ(plain.GetValueName(), L"Plain");
    // A name with no NUL after it is still refused.
    std::string open = Record(0x4000, 1, 0, 1, 2, Utf16(key) + Utf16(L"Open", false));
    LookoutBatchReader reader(reinterpret_cast<const uint8_t*>(open.data()), open.size(), 1);
    LookoutRecord record;
    ASSERT_TRUE(reader.Next(record));
    EXPECT_EQ(CheckRecordData(record), RecordDataFault::NameUnterminated);

    // A set value's name ends at its first NUL until the tail is taken.
    RegistryEntry set = entryOf(
        Record(0x2000, 1, 0, 1, 2, Utf16(key) + Utf16(L"HcNul\0Tail"s) + Utf16(L"C:\\a.exe")));
    EXPECT_EQ(set.GetValueName(), L"HcNul");
    EXPECT_FALSE(set.TakeNameTail(9));  // no NUL after nine units: untouched
    EXPECT_EQ(set.GetValueName(), L"HcNul");
    ASSERT_TRUE(set.TakeNameTail(4));
    EXPECT_EQ(set.GetValueName(), L"HcNul\0Tail"s);
    std::wstring text;
    ASSERT_EQ(set.GetDataText(text, 0), 1);
    EXPECT_EQ(text, L"C:\\a.exe");
}

TEST(RecordParser, RenameTargetLosesOnlyTheNtPrefix) {
    struct Case {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"\\??\\C:\\Temp\\new.txt", L"C:\\Temp\\new.txt"},
        {L"C:\\Temp\\new.txt", L"C:\\Temp\\new.txt"},
        {L"\\??C:\\x", L"\\??C:\\x"},
        {L"\\Device\\HarddiskVolume1\\x", L"\\Device\\HarddiskVolume1\\x"},
    };
    for (const Case& c : cases) {
        FileEntry entry;
        entry.SetNewPath(c.in);
        EXPECT_EQ(entry.GetNewPath(), c.out);
        entry.Set(FILE_OP_OPENED, L"p", 0);
        EXPECT_TRUE(entry.GetNewPath().empty());
    }
}

TEST(RecordParser, FileTrackingStartsForwardsAndForgets) {
    const std::wstring dev = L"\\Device\\HarddiskVolume1\\f.txt";
    // A first record other than an opening starts with the excluded flag 0;
    // an opening with the excluded subcode sets it; cleanup without a mark
    // gives nothing but forgets the object, so its next record starts anew.
    std::vector<ReplayBatch> batches(1);
    std::string& b = batches[0].bytes;
    b += Record(4, 0, 0xB1, 1, 1, FileData(dev));                // unmarking a pair never marked
    b += Record(1, 2, 0xB1, 1, 1, FileData(dev));                // opened; flag stays 0
    b += Record(16, 0, 0xB1, 1, 1, FileData(dev));               // no mark: nothing
    b += Record(1, 2, 0xB1, 1, 1, FileData(dev));                // new tracking, excluded
    b += Record(32, 0, 0xB1, 1, 1, FileData(dev));               // rename without a new name
    b += Record(32, 0, 0xB1, 1, 1, FileData(dev) + Utf16(L""));  // empty new name
    b += Record(128, 0, 0xB1, 1, 1, FileData(dev));              // still the old name
    b += Record(7, 0, 0xB2, 1, 1, FileData(dev));                // unknown code: tracking only
    batches[0].count = 8;
    RecordingSink sink;
    fixtures::FixedPathTranslator paths;
    LookoutRecordDecoder decoder(paths);
    decoder.DecodeBatch(reinterpret_cast<const uint8_t*>(b.data()), b.size(), 8, sink);
    std::vector<std::wstring> expected = {
        L"file pid=1 tid=1 op=1 path=C:\\f.txt new= excluded=0",
        L"file pid=1 tid=1 op=1 path=C:\\f.txt new= excluded=1",
        L"file pid=1 tid=1 op=4 path=C:\\f.txt new= excluded=1",
    };
    EXPECT_EQ(sink.lines, expected);
    EXPECT_EQ(decoder.GetTrackedFileCount(), 2u);
}

TEST(RecordParser, TextReadsStayInsideTheirBounds) {
    std::string data = Utf16(L"ab", false);
    std::wstring text = L"untouched";
    size_t used = 99;
    EXPECT_FALSE(
        ReadTerminatedText(reinterpret_cast<const uint8_t*>(data.data()), data.size(), text, used));
    EXPECT_EQ(text, L"untouched");
    EXPECT_EQ(used, 99u);
    data = Utf16(L"ab");
    EXPECT_TRUE(
        ReadTerminatedText(reinterpret_cast<const uint8_t*>(data.data()), data.size(), text, used));
    EXPECT_EQ(text, L"ab");
    EXPECT_EQ(used, 6u);
    // A NUL split across the end (one byte) is no NUL.
    data = Utf16(L"a", false) + std::string(1, '\0');
    EXPECT_FALSE(
        ReadTerminatedText(reinterpret_cast<const uint8_t*>(data.data()), data.size(), text, used));
    EXPECT_EQ(ReadTextToNul(reinterpret_cast<const uint8_t*>(data.data()), data.size()), L"a");
}

TEST(DriverPortReplay, RoundTripAndRejectsBrokenFiles) {
    std::vector<ReplayBatch> batches = fixtures::MainRoadBatches();
    std::string file = EncodeReplayFile(batches);
    std::vector<ReplayBatch> back;
    std::wstring error;
    ASSERT_EQ(DecodeReplayFile(file, back, error), 1) << error;
    ASSERT_EQ(back.size(), batches.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].count, batches[i].count);
        EXPECT_EQ(back[i].bytes, batches[i].bytes);
    }
    std::vector<ReplayBatch> untouched(1);
    EXPECT_EQ(DecodeReplayFile(file.substr(0, file.size() - 1), untouched, error), 0);
    EXPECT_EQ(untouched.size(), 1u);
    EXPECT_EQ(DecodeReplayFile("XXXX", untouched, error), 0);
    std::string tooLong =
        EncodeReplayFile({ReplayBatch{1, std::string(Lookout::kOutputBufferSize + 1, 'x')}});
    EXPECT_EQ(DecodeReplayFile(tooLong, untouched, error), 0);
    EXPECT_NE(error.find(L"more than one exchange"), std::wstring::npos);
}

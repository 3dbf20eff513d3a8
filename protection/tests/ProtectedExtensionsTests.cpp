// The protected file-extension associations and verbs, and their ordering.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Pellam/ProtectedExtensions.h"

namespace {

using Pellam::NoCaseCompareFunctor;
using Pellam::ProtectedExtension;
using Pellam::ProtectedExtensionSettings;

const std::wstring kOpenCommand = L"\"%1\" %*";

TEST(NoCaseOrder, FoldsOnlyAsciiLettersAndStopsAtNul) {
    const NoCaseCompareFunctor less;
    struct Case {
        std::wstring a, b;
        bool aBeforeB, bBeforeA;
    } cases[] = {
        {L"exefile", L"EXEFILE", false, false},
        {L".Exe", L".eXE", false, false},
        {L"a", L"B", true, false},
        {L"Z", L"a", false, true},
        {L"", L"a", true, false},
        {L"open", L"open2", true, false},
        // Only A-Z fold: the letter A-umlaut and its small form stay apart.
        {L"\u00C4", L"\u00E4", true, false},
        // '[' sorts after 'Z' but before 'a'; folding puts 'Z' after it.
        {L"[", L"Z", true, false},
        // Everything after a NUL is not part of the name.
        {std::wstring(L"ab\0x", 4), L"AB", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.aBeforeB, less(c.a, c.b)) << c.a.c_str() << " / " << c.b.c_str();
        EXPECT_EQ(c.bBeforeA, less(c.b, c.a)) << c.b.c_str() << " / " << c.a.c_str();
    }
}

TEST(ProtectedExtension, VerbsIgnoreCaseAndKeepTheFirstCommand) {
    ProtectedExtension type(L"exefile");
    EXPECT_TRUE(type.GetTarget().empty());
    type.AddVerb(L"open", L"first");
    type.AddVerb(L"OPEN", L"second");
    EXPECT_EQ(1u, type.GetVerbs().size());

    std::wstring command = L"untouched";
    EXPECT_EQ(0, type.GetVerbValue(L"edit", command));
    EXPECT_EQ(L"untouched", command);
    EXPECT_EQ(1, type.GetVerbValue(L"Open", command));
    EXPECT_EQ(L"first", command);

    ProtectedExtension copy = type;
    copy.SetName(L"other");
    EXPECT_EQ(L"exefile", type.GetName());
    EXPECT_EQ(1u, copy.GetVerbs().size());
}

TEST(ProtectedExtensionSettings, HoldsExactlyTheBuiltInProtections) {
    ProtectedExtensionSettings settings;
    ASSERT_EQ(2u, settings.GetProtectedExtensions().size());

    const ProtectedExtension* exe = settings.GetProtectedExtension(L".EXE");
    ASSERT_NE(nullptr, exe);
    EXPECT_EQ(L".exe", exe->GetName());
    EXPECT_EQ(L"exefile", exe->GetTarget());
    EXPECT_TRUE(exe->GetVerbs().empty());
    EXPECT_EQ(nullptr, settings.GetProtectedExtension(L".com"));

    const ProtectedExtension* exefile = settings.GetProtectedExtension(L"ExeFile");
    ASSERT_NE(nullptr, exefile);
    std::wstring command;
    EXPECT_EQ(1, exefile->GetVerbValue(L"Open", command));
    EXPECT_EQ(kOpenCommand, command);

    // Verbs are protected by exact name; the empty verb stands for the
    // default verb, which is always protected.
    const struct {
        const wchar_t* verb;
        int protectedVerb;
    } verbs[] = {{L"", 1}, {L"open", 1}, {L"Open", 0}, {L"runas", 0}, {L"*", 0}};
    for (const auto& v : verbs)
        EXPECT_EQ(v.protectedVerb, settings.IsProtectedVerb(v.verb)) << v.verb;

    // Loading again adds nothing and keeps the objects callers hold.
    EXPECT_EQ(1, settings.LoadSettings());
    EXPECT_EQ(2u, settings.GetProtectedExtensions().size());
    EXPECT_EQ(exe, settings.GetProtectedExtension(L".exe"));
}

TEST(ProtectedExtensionSettings, CopiesOwnTheirExtensions) {
    auto original = std::make_unique<ProtectedExtensionSettings>();
    ProtectedExtensionSettings copy(*original);
    ProtectedExtensionSettings assigned;
    assigned = *original;
    EXPECT_NE(original->GetProtectedExtension(L".exe"), copy.GetProtectedExtension(L".exe"));
    original.reset();  // must not take the copies' objects with it

    for (const ProtectedExtensionSettings* s : {&copy, &assigned}) {
        const ProtectedExtension* exefile = s->GetProtectedExtension(L"exefile");
        ASSERT_NE(nullptr, exefile);
        std::wstring command;
        EXPECT_EQ(1, exefile->GetVerbValue(L"open", command));
        EXPECT_EQ(kOpenCommand, command);
        EXPECT_EQ(L"exefile", s->GetProtectedExtension(L".exe")->GetTarget());
    }
    ProtectedExtensionSettings& same = assigned;
    assigned = same;  // self-assignment keeps everything
    EXPECT_EQ(2u, assigned.GetProtectedExtensions().size());
}

}  // namespace

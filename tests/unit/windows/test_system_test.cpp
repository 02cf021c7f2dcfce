// The system these tests run on looks like a shop's computer: Windows 10 in Spanish (Spain).
// Wine makes a new prefix report Windows 7 and takes its language from the machine, so a setup
// step that quietly failed would run every Windows test on a system no shop has.
#include "platform/windows/win.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TestSystem, IsWindows10InSpanish) {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(rtlGetVersion, nullptr);
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_EQ(rtlGetVersion(&v), 0);
    EXPECT_EQ(v.dwMajorVersion, 10u);
    EXPECT_GE(v.dwBuildNumber, 10240u);

    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    ASSERT_GT(GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH), 0);
    EXPECT_STREQ(name, L"es-ES");
    EXPECT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), LANG_SPANISH);
}

} // namespace

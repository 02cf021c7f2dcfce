// The registry readers on the real registry (Wine in CI): keys made by the test, then removed.
#include "platform/windows/win.hpp"
#include "printers/devices.hpp"
#include "printers/status.hpp"

#include <gtest/gtest.h>

using namespace tv;

namespace {

const std::wstring usbClass =
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

void setText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
}

void setNumber(const std::wstring& key, const wchar_t* name, DWORD value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(h);
}

void addInterface(const std::wstring& name, const std::wstring& port, int linked) {
    setText(usbClass + L"\\" + name + L"\\#\\Device Parameters", L"Port Name", port);
    setText(usbClass + L"\\" + name + L"\\#\\Device Parameters", L"Port Description",
            L"Impresora " + port);
    if (linked >= 0) setNumber(usbClass + L"\\" + name + L"\\#\\Control", L"Linked", linked);
}

struct RegistryFixture : ::testing::Test {
    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, usbClass.c_str()); }
    void TearDown() override {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, usbClass.c_str());
        HKEY h = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_WRITE,
                          &h) == ERROR_SUCCESS) {
            RegDeleteValueW(h, L"\\Device\\TvTest10");
            RegDeleteValueW(h, L"\\Device\\TvTest2");
            RegCloseKey(h);
        }
    }
};

TEST_F(RegistryFixture, UsbInterfacesAndSerialMap) {
    EXPECT_TRUE(platform::listUSBInterfaces().empty()); // the class key is absent
    addInterface(L"##?#USB#VID_0416&PID_5011#aa#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", L"USB001",
                 0);
    addInterface(L"##?#USB#VID_04B8&PID_0E15#bb#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", L"USB001",
                 1);
    addInterface(L"##?#USBPRINT#cc#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", L"USB002", -1);
    setText(L"HARDWARE\\DEVICEMAP\\SERIALCOMM", L"\\Device\\TvTest10", L"COM10");
    setText(L"HARDWARE\\DEVICEMAP\\SERIALCOMM", L"\\Device\\TvTest2", L"COM2");

    auto usb = listUSBPrinterPorts();
    ASSERT_EQ(usb.size(), 2u);
    EXPECT_EQ(usb[0], (USBPort{"USB001", true, "Impresora USB001", "VID_04B8&PID_0E15", ""}));
    EXPECT_EQ(usb[1], (USBPort{"USB002", false, "Impresora USB002", "", ""}));

    auto com = listCOMPorts();
    std::vector<std::string> ours;
    for (const COMPort& c : com)
        if (c.Device.starts_with("\\Device\\TvTest")) ours.push_back(c.Port);
    EXPECT_EQ(ours, (std::vector<std::string>{"COM10", "COM2"}));
    EXPECT_EQ(checkPrinter("com2"), (PrinterStatus{"com2", "com", true, "Puerto com2 disponible"}));
    EXPECT_EQ(checkPrinter("COM77").Detail,
              "El puerto COM77 no existe: ¿está enchufada la impresora?");
}

} // namespace

#include "uart/win32/win32_port_list.h"

// setupapi.h needs windows.h before it; initguid.h makes DEFINE_GUID define.
// clang-format off
#include <windows.h>
#include <initguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <string>

#include "spine/utf16.h"
#include "uart/com_port_list.h"

namespace lumerith {
namespace {

// GUID_DEVINTERFACE_COMPORT, spelt out: not every SDK's headers define it.
DEFINE_GUID(kComPortInterface, 0x86E0D1E0, 0x8089, 0x11D0, 0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F,
            0x73);

constexpr std::size_t kNameUnits = 256;  // also 512 bytes of value data

// UTF-16 units up to the first NUL, or all of them.
std::string decoded(const wchar_t* units, std::size_t count) {
  std::u16string_view text(reinterpret_cast<const char16_t*>(units), count);
  if (const std::size_t nul = text.find(u'\0'); nul != std::u16string_view::npos) {
    text = text.substr(0, nul);
  }
  return utf8_from_utf16(text);
}

std::vector<std::string> device_friendly_names() {
  std::vector<std::string> names;
  const HDEVINFO devices = SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr,
                                                DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (devices == nullptr || devices == INVALID_HANDLE_VALUE) return names;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(devices, index, &device)) break;
    wchar_t friendly[kNameUnits] = {};
    // A device without a friendly name, or with one that does not fit, is left out.
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                           reinterpret_cast<BYTE*>(friendly), sizeof friendly,
                                           nullptr)) {
      continue;
    }
    names.push_back(decoded(friendly, kNameUnits));
  }
  (void)SetupDiDestroyDeviceInfoList(devices);
  return names;
}

std::vector<SerialCommValue> serial_map_values() {
  std::vector<SerialCommValue> values;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return values;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[kNameUnits];
    DWORD name_units = kNameUnits;
    wchar_t data[kNameUnits];
    DWORD data_bytes = sizeof data;
    DWORD type = 0;
    // Any failure ends the map, a value too long for the buffers included.
    if (RegEnumValueW(key, index, name, &name_units, nullptr, &type, reinterpret_cast<BYTE*>(data),
                      &data_bytes) != ERROR_SUCCESS) {
      break;
    }
    const std::size_t data_units = std::min<std::size_t>(data_bytes / 2, kNameUnits);
    const std::u16string_view device(reinterpret_cast<const char16_t*>(name), name_units);
    values.push_back({utf8_from_utf16(device), decoded(data, data_units)});
  }
  (void)RegCloseKey(key);
  return values;
}

}  // namespace

std::vector<UartPortInfo> Win32PortList::present_ports() {
  const std::vector<std::string> friendly_names = device_friendly_names();
  return merge_com_ports(friendly_names, serial_map_values());
}

std::uint32_t Win32PortList::port_number(std::string_view port_name) const {
  return com_name_number(port_name);
}

}  // namespace lumerith

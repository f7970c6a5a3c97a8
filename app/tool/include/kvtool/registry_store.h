// The tool's output to the server's protection component: the on/off switch of dynamic
// watermarks and one value per deployed profile, under the local-machine store. Every
// operation answers the Win32 code of the registry call that failed, or 0.
#ifndef KVTOOL_REGISTRY_STORE_H
#define KVTOOL_REGISTRY_STORE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvplatform/kv_registry.h"

inline constexpr const char16_t* KV_PRODUCT_KEY = u"Software\\Kelvore Software\\ZEVAV\\VADUDororivir";
inline constexpr const char16_t* KV_DEPLOYMENT_KEY =
    u"Software\\Kelvore Software\\ZEVAV\\VADUDororivir\\Watermarkmarkups";
inline constexpr const char16_t* KV_SWITCH_VALUE = u"watermark";

// The switch is the first four bytes of the value, little-endian, whatever its type; a missing
// or short value reads as zeros. Fails only when the product key cannot be opened (switch 0).
KV_LONG ReadShowWatermark(int32_t& showWatermark);
// Writes the switch as a DWORD, creating the key when needed.
KV_LONG WriteShowWatermark(int32_t showWatermark);
// The value names of the deployment key in enumeration order; none when it fails.
KV_LONG ListDeployedProfiles(std::vector<std::u16string>& names);
// Writes (or overwrites) the profile's deployed text as a string value, creating the key when needed.
KV_LONG WriteDeployedProfile(std::u16string_view profileName, std::u16string_view deployedText);
KV_LONG DeleteDeployedProfile(std::u16string_view profileName);

#endif

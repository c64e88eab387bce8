// The image as resource 133 of type RT_RCDATA in the program's own module,
// found in the four steps whose failures the program names.

#include <windows.h>

#include "firmware_resource.h"

namespace {

constexpr int IDR_FIRMWARE = 133;

class ModuleResource final : public FirmwareResource {
public:
    const void* ModuleHandle() const override { return ::GetModuleHandleW(nullptr); }
    const void* Find(const void* module) const override {
        m_module = Module(module);
        m_found = ::FindResourceW(m_module, MAKEINTRESOURCEW(IDR_FIRMWARE), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
        return m_found;
    }
    const void* Load(const void* module, const void* found) const override {
        return ::LoadResource(Module(module), static_cast<HRSRC>(const_cast<void*>(found)));
    }
    std::span<const std::uint8_t> Lock(const void* loaded) const override {
        const auto* bytes =
            static_cast<const std::uint8_t*>(::LockResource(static_cast<HGLOBAL>(const_cast<void*>(loaded))));
        if (!bytes) return {};
        // The size belongs to the resource found, not to the loaded handle.
        return {bytes, ::SizeofResource(m_module, m_found)};
    }

private:
    static HMODULE Module(const void* module) { return static_cast<HMODULE>(const_cast<void*>(module)); }
    mutable HMODULE m_module = nullptr;
    mutable HRSRC m_found = nullptr;
};

}  // namespace

const FirmwareResource& EmbeddedFirmware() {
    static const ModuleResource image;
    return image;
}

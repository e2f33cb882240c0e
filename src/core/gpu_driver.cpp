#include "src/core/gpu_driver.hpp"

#include <fstream>
#include <string>
#include <system_error>

namespace halvenor::config {
namespace {

constexpr std::string_view driver_version_file = "proc/driver/nvidia/version";
constexpr std::string_view driver_module_directory = "sys/module/nvidia";
constexpr std::string_view loaded_modules_file = "proc/modules";
constexpr std::string_view driver_module_name = "nvidia";

// Each line of the loaded-module list starts with the module's name followed
// by a space; the driver's companions (nvidia_drm, nvidia_modeset, nvidia_uvm)
// share its prefix, so only the whole first field is compared.
bool module_listed(const std::filesystem::path& list, std::string_view name) {
    std::ifstream input(list);
    std::string line;
    while (std::getline(input, line)) {
        const std::string_view text(line);
        if (text.substr(0, text.find_first_of(" \t")) == name) return true;
    }
    return false;
}

}  // namespace

bool nvidia_driver_present(const std::filesystem::path& root) {
    std::error_code error;
    if (std::filesystem::exists(root / driver_version_file, error)) return true;
    if (std::filesystem::is_directory(root / driver_module_directory, error)) return true;
    return module_listed(root / loaded_modules_file, driver_module_name);
}

std::optional<std::string_view> dmabuf_renderer_setting(const std::filesystem::path& root,
                                                        std::optional<std::string_view> current) {
    if (current) return std::nullopt;
    if (!nvidia_driver_present(root)) return std::nullopt;
    return dmabuf_renderer_disabled;
}

}  // namespace halvenor::config

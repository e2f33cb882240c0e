#pragma once
// Start-up decision for machines whose GPU runs NVIDIA's proprietary kernel
// driver. There WebKitGTK's DMA-BUF renderer cannot allocate its GBM buffers
// and the window stays blank although the page has loaded; switching that
// renderer off before any WebKit object exists gives a working window.

#include <filesystem>
#include <optional>
#include <string_view>

namespace halvenor::config {

// The variable WebKitGTK reads in this process and in every helper process
// it starts (they inherit the environment).
inline constexpr std::string_view dmabuf_renderer_variable = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr std::string_view dmabuf_renderer_disabled = "1";

// Whether NVIDIA's proprietary kernel driver is present below `root` ("/" on a
// real machine): its information file proc/driver/nvidia/version, its module
// directory sys/module/nvidia, or a module named exactly "nvidia" in
// proc/modules. The open-source nouveau driver does not count. A place that
// cannot be read counts as absent.
bool nvidia_driver_present(const std::filesystem::path& root);

// The value to give the DMA-BUF renderer variable, or nullopt to leave the
// environment alone. `current` is the variable's present value (nullopt when
// it is unset); any value the user set, even "0" or "", is theirs to keep.
std::optional<std::string_view> dmabuf_renderer_setting(const std::filesystem::path& root,
                                                        std::optional<std::string_view> current);

}  // namespace halvenor::config

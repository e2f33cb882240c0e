/*
 * Serves two command families over the same resource tables: one makes images from raw bytes and
 * reads them back, the other closes a resource by its id. An image is stored in the table of the
 * web view whose call made it, and the page holds only the id, which it passes back in later
 * calls. Reading looks only in the calling web view's table. The commands answer inside the
 * dispatch of their call, not on the task pool.
 */
#include "commands/image_family.hpp"

#include <array>

#include "acl/reserved_names.hpp"
#include "bridge/protocol/args.hpp"
#include "bridge/protocol/scripts.hpp"
#include "bridge/resources/image.hpp"
#include "commands/answer.hpp"

namespace halvenor::commands {
namespace {

using bridge::Call;
using bridge::CallReply;
using bridge::FamilyContext;
using bridge::Image;
using nlohmann::json;

constexpr std::string_view rid_key = bridge::resource_id_key;

// The image under the call's `rid` in the calling web view's table.
Expected<std::shared_ptr<Image>, std::string> image_of(const Call& call,
                                                       bridge::ResourceTables& tables) {
    auto rid = bridge::arg<bridge::ResourceId>(call.command, call.request, rid_key);
    if (!rid) return unexpected(std::move(rid).error());
    auto table = tables.find_webview(call.caller.webview_label);
    // A web view without a table cannot hold the id, so the call gets the invalid-resource text
    // and no null pointer is followed.
    if (!table) return unexpected(bridge::invalid_resource_error(*rid));
    return table->get<Image>(*rid);
}

class ImageFamily final : public bridge::TableFamily {
  public:
    std::span<const std::string_view> byte_arguments(std::string_view command) const override {
        // Static, because the returned span only points at the array and must stay valid after the
        // function returns.
        static constexpr std::array<std::string_view, 1> rgba = {"rgba"};
        if (command == "new") return rgba;
        return {};
    }

    explicit ImageFamily(bridge::ResourceTables& tables) : TableFamily(names::family_image) {
        // The handlers outlive this constructor and need a pointer to capture: capturing the
        // reference by value would copy the tables themselves.
        bridge::ResourceTables* resources = &tables;
        m_commands.emplace(
            "new", answering([resources](const Call& call, FamilyContext&) {
                // Read in place: the array may hold millions of bytes, and
                // reaches the command packed (see byte_arguments above).
                auto rgba = bridge::required_arg_ref(call.command, call.request, "rgba");
                if (!rgba) return CallReply::fail(std::move(rgba).error());
                auto bytes = bridge::json_bytes(**rgba);
                if (!bytes) {
                    return CallReply::fail(
                        bridge::invalid_args("rgba", call.command, bytes.error()));
                }
                auto width = bridge::arg<std::uint32_t>(call.command, call.request, "width");
                if (!width) return CallReply::fail(std::move(width).error());
                auto height = bridge::arg<std::uint32_t>(call.command, call.request, "height");
                if (!height) return CallReply::fail(std::move(height).error());
                // The bytes are moved into the image, which avoids a second copy of the pixels and
                // leaves the local value spent. Nothing is in the table yet, so a failure up to
                // this point leaves no resource behind.
                auto image = Image::create(std::move(*bytes), *width, *height);
                if (!image) return CallReply::fail(std::move(image).error());
                auto id = resources->webview(call.caller.webview_label, call.caller.window_label)
                              ->add(std::move(*image), call.caller.generation);
                if (!id) return CallReply::fail(std::move(id).error());
                // This id is what the page must pass to rgba, size and the close command of the
                // resources family.
                return CallReply::ok(*id);
            }));
        // This command and from_path are registered although they only fail, so the page gets
        // their own text and not the router's answer for a command that was not found.
        m_commands.emplace("from_bytes", answering([](const Call&, FamilyContext&) {
                               return CallReply::fail(std::string(from_bytes_unsupported));
                           }));
        m_commands.emplace("from_path", answering([](const Call&, FamilyContext&) {
                               return CallReply::fail(std::string(from_path_unsupported));
                           }));
        m_commands.emplace("rgba", answering([resources](const Call& call, FamilyContext&) {
                               // The shared pointer keeps the image alive while its bytes are
                               // written out, even if its table entry goes away meanwhile.
                               auto image = image_of(call, *resources);
                               if (!image) return CallReply::fail(std::move(image).error());
                               // Written straight from the bytes: no tree of a million JSON values.
                               CallReply reply =
                                   CallReply::ok_json(bridge::bytes_json((*image)->rgba()));
                               reply.serialized = true;
                               return reply;
                           }));
        m_commands.emplace("size", answering([resources](const Call& call, FamilyContext&) {
                               auto image = image_of(call, *resources);
                               if (!image) return CallReply::fail(std::move(image).error());
                               return CallReply::ok(json{{"width", (*image)->width()},
                                                         {"height", (*image)->height()}});
                           }));
    }
};

// Closing names no resource type, so it serves whatever the tables hold and not just images.
class ResourcesFamily final : public bridge::TableFamily {
  public:
    explicit ResourcesFamily(bridge::ResourceTables& tables)
        : TableFamily(names::family_resources) {
        bridge::ResourceTables* resources = &tables;
        m_commands.emplace(
            "close", answering([resources](const Call& call, FamilyContext&) {
                auto rid = bridge::arg<bridge::ResourceId>(call.command, call.request, rid_key);
                if (!rid) return CallReply::fail(std::move(rid).error());
                // Both labels go with the id, so the resource is looked up from the caller's place
                // and not by number alone; a false result is answered as an invalid resource.
                if (!resources->close(*rid, call.caller.webview_label, call.caller.window_label)) {
                    return CallReply::fail(bridge::invalid_resource_error(*rid));
                }
                return CallReply::ok(nullptr);
            }));
    }
};

}  // namespace

// The family keeps only a pointer to the tables, so they must outlive it and its handlers; the
// same holds for make_resources_family.
std::unique_ptr<bridge::CommandFamily> make_image_family(bridge::ResourceTables& tables) {
    return std::make_unique<ImageFamily>(tables);
}

std::unique_ptr<bridge::CommandFamily> make_resources_family(bridge::ResourceTables& tables) {
    return std::make_unique<ResourcesFamily>(tables);
}

}  // namespace halvenor::commands

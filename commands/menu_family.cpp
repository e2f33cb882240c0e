/*
 * Carries out the page's menu commands on objects held in the calling web view's resource table. A
 * command reads its arguments, resolves them to an object through `target` or `lookup`, acts on it
 * and answers with null, a value or a new handle. Commands answer on the delivering thread, except
 * for the three that go to the menu host, which run on the task pool. Clicks travel the other way:
 * `listen` ties an object's id to a page channel in the registry, and `on_run_event` looks the id
 * up and sends it. `setup` must run before document changes can release old channels.
 */
#include "commands/menu_family.hpp"

#include <limits>
#include <utility>

#include "acl/reserved_names.hpp"
#include "bridge/protocol/args.hpp"
#include "bridge/resources/image.hpp"
#include "bridge/support/state_registry.hpp"
#include "bridge/support/task_pool.hpp"
#include "commands/answer.hpp"
#include "commands/menu_builder.hpp"
#include "commands/menu_items.hpp"

namespace halvenor::commands {

namespace {

using bridge::Call;
using bridge::CallReply;
using bridge::FamilyContext;
using bridge::ResourceId;
using bridge::ResourceTable;
using menu::Kind;
using menu::ObjectRef;
using nlohmann::json;

constexpr std::string_view rid_key = bridge::resource_id_key;
constexpr std::string_view kind_key = "kind";
constexpr std::string_view items_key = "items";
constexpr std::string_view position_key = "position";
constexpr std::string_view window_key = "window";

bool is_container(Kind kind) { return kind == Kind::menu || kind == Kind::submenu; }

json handle_json(ResourceId rid, const ObjectRef& object) {
    return json::array({rid, object->id()});
}

// Used where a child is handed out, as the page did not name its kind in the call. Where the kind
// is known from the command or its arguments, `handle_json` gives the pair.
json kind_handle_json(ResourceId rid, const ObjectRef& object) {
    return json::array({rid, object->id(), menu::kind_name(object->kind())});
}

// Argument readers: each failure is the full invalid-arguments text.
Expected<ResourceId, std::string> rid_arg(const Call& call) {
    return bridge::arg<ResourceId>(call.command, call.request, rid_key);
}

Expected<Kind, std::string> kind_arg(const Call& call) {
    return bridge::decoded_arg<Kind>(call.command, call.request, kind_key, decode_kind);
}

Expected<std::vector<ItemDescription>, std::string> items_arg(const Call& call) {
    return bridge::decoded_arg<std::vector<ItemDescription>>(
        call.command, call.request, items_key,
        [](const json& value) { return decode_items(value); });
}

// There are two layers of result: an error for an argument that cannot be read, and an empty
// optional when there is no icon, which `set_icon` passes on as having none.
Expected<std::optional<IconValue>, std::string> icon_arg(const Call& call) {
    auto value = bridge::optional_arg_ref(call.command, call.request, "icon");
    if (!value) return unexpected(std::move(value).error());
    if (!*value) return std::optional<IconValue>{};
    auto icon = decode_icon(**value);
    if (!icon) return unexpected(bridge::invalid_args("icon", call.command, icon.error()));
    return std::optional<IconValue>(std::move(*icon));
}

// The `window` argument; absent or null means the caller's own window.
Expected<std::string, std::string> window_arg(const Call& call) {
    auto label = bridge::optional<std::string>(call.command, call.request, window_key);
    if (!label) return unexpected(std::move(label).error());
    return label->value_or(call.caller.window_label);
}

// Commands are functions of one signature, entered in the command table by the constructor through
// `sync` or `task`. The choice between the two decides the thread a command runs on.
class MenuFamily final : public bridge::TableFamily {
  public:
    // The factory and the tables are kept by reference and must outlive the family. The registry
    // made here may be swapped for a shared one in `setup`.
    explicit MenuFamily(MenuFamilyDeps deps)
        : TableFamily(names::family_menu),
          m_factory(deps.factory),
          m_tables(deps.tables),
          m_host(std::move(deps.host)),
          m_facts(std::move(deps.facts)),
          m_channels(std::make_shared<MenuChannelRegistry>()) {
        sync("new", &MenuFamily::create);
        // `place` takes an extra argument, so it is wrapped in lambdas. They capture nothing,
        // which lets them convert to the plain function pointer `Command`.
        sync("append", [](MenuFamily& self, const Call& call, FamilyContext& context) {
            return self.place(call, context, Placement::append);
        });
        sync("prepend", [](MenuFamily& self, const Call& call, FamilyContext& context) {
            return self.place(call, context, Placement::prepend);
        });
        sync("insert", [](MenuFamily& self, const Call& call, FamilyContext& context) {
            return self.place(call, context, Placement::insert);
        });
        sync("remove", &MenuFamily::remove);
        sync("remove_at", &MenuFamily::remove_at);
        sync("items", &MenuFamily::items);
        sync("get", &MenuFamily::get);
        sync("create_default", &MenuFamily::create_default);
        sync("text", &MenuFamily::text);
        sync("set_text", &MenuFamily::set_text);
        sync("is_enabled", &MenuFamily::is_enabled);
        sync("set_enabled", &MenuFamily::set_enabled);
        sync("set_accelerator", &MenuFamily::set_accelerator);
        sync("is_checked", &MenuFamily::is_checked);
        sync("set_checked", &MenuFamily::set_checked);
        sync("set_icon", &MenuFamily::set_icon);
        // No windows menu and no help menu of the application exist here.
        for (const char* command :
             {"set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"}) {
            // Only the form of `rid` is checked. It is not looked up in the table, so an unknown
            // id is answered with null too.
            sync(command, [](MenuFamily&, const Call& call, FamilyContext&) {
                auto rid = rid_arg(call);
                return rid ? CallReply::ok(nullptr) : CallReply::fail(std::move(rid).error());
            });
        }
        task("popup", &MenuFamily::popup);
        task("set_as_app_menu", &MenuFamily::set_as_app_menu);
        task("set_as_window_menu", &MenuFamily::set_as_window_menu);
    }


    Expected<void, Error> setup(FamilyContext& context) override {
        // Application state: one registry, whoever registers it first.
        if (!context.state.manage(m_channels))
            m_channels = context.state.get<MenuChannelRegistry>();
        // Kept as a plain pointer beyond this call, so the tracker has to outlive the family.
        m_documents = &context.documents;
        return {};
    }

    // Before `setup` there is no tracker to ask for the current generation, so nothing is
    // released.
    void on_document_changed(std::string_view webview_label) override {
        if (m_documents) {
            m_channels->release_except(webview_label,
                                       m_documents->current_generation(webview_label));
        }
    }

    void on_run_event(const bridge::RunEvent& event) override {
        if (event.kind != bridge::RunEvent::Kind::menu_event) return;
        // `find` hands out a shared pointer, so the channel outlives a registration that is
        // replaced while the click is being sent. For the id "open" the page receives the JSON
        // string "open".
        if (auto channel = m_channels->find(event.menu_id)) {
            // A page that has gone simply misses the click.
            (void)channel->send_json(json(event.menu_id));
        }
    }

  private:
    using Command = CallReply (*)(MenuFamily&, const Call&, FamilyContext&);
    // Where `place` puts the items; only `insert` reads the `position` argument.
    enum class Placement { append, prepend, insert };

    // Answers on the thread that delivers the call (the event loop), where
    // menu objects are changed.
    void sync(std::string_view command, Command run) {
        m_commands.emplace(command,
                           answering([this, run](const Call& call, FamilyContext& context) {
                               return run(*this, call, context);
                           }));
    }

    // Runs on the task pool; the host does the GTK work on the event loop.
    void task(std::string_view command, Command run) {
        // The queued work refers to the family and to `context` without owning them, so both must
        // live until it has run. The call is moved in and comes back as `queued`.
        m_commands.emplace(command, [this, run](Call call, FamilyContext& context) {
            answer_on_pool(std::move(call), context, [this, run, &context](const Call& queued) {
                return run(*this, queued, context);
            });
        });
    }

    // Asked for anew by each command instead of being stored, since one family serves different
    // web views.
    std::shared_ptr<ResourceTable> table_of(const Call& call) {
        return m_tables.webview(call.caller.webview_label, call.caller.window_label);
    }

    // The object of this kind under `rid` in the caller's table.
    Expected<ObjectRef, std::string> lookup(const Call& call, ResourceId rid, Kind kind) {
        // A wrong kind gets the same answer as an unknown id: if 5 holds a check item and the call
        // says submenu, the error is that of an invalid resource 5. Callers can therefore rely on
        // the kind of the object they get.
        auto resource = table_of(call)->get<MenuResource>(rid);
        if (!resource || (*resource)->object()->kind() != kind) {
            return unexpected(bridge::invalid_resource_error(rid));
        }
        return (*resource)->object();
    }

    // Reads `rid` and `kind`, refuses kinds outside `accepted` before the
    // table is consulted, and fetches the object.
    template <class Accepts>
    Expected<ObjectRef, std::string> target(const Call& call, Accepts accepted) {
        // The first failing step decides the error, so a missing `rid` is reported even when
        // `kind` is bad as well.
        auto rid = rid_arg(call);
        if (!rid) return unexpected(std::move(rid).error());
        auto kind = kind_arg(call);
        if (!kind) return unexpected(std::move(kind).error());
        if (!accepted(*kind)) return unexpected(std::string(unexpected_kind_error));
        return lookup(call, *rid, *kind);
    }

    // Wraps the object in a new resource each time, so one object can be held under several ids:
    // asking twice for the same child makes two entries. Fails without an entry when the table
    // refuses.
    Expected<json, std::string> add(const Call& call, const ObjectRef& object, bool with_kind) {
        auto rid =
            table_of(call)->add(std::make_shared<MenuResource>(object), call.caller.generation);
        if (!rid) return unexpected(std::move(rid).error());
        return with_kind ? kind_handle_json(*rid, object) : handle_json(*rid, object);
    }

    // What makes the objects a call describes, for the caller's table and
    // document.
    MenuBuilder builder(const Call& call, FamilyContext& context) {
        // The builder and both callbacks hold `call` by reference, and the second callback holds
        // `context` too, so a builder has to be used up before the command returns.
        return MenuBuilder(
            m_factory, call, table_of(call),
            [this, &call](ResourceId rid, Kind kind) { return lookup(call, rid, kind); },
            [this, &call, &context](const ObjectRef& object, std::uint32_t callback) {
                return listen(call, context, object, callback);
            });
    }

    // Sends the object's clicks to the page channel `callback` of the caller's
    // document.
    Expected<void, std::string> listen(const Call& call, FamilyContext& context,
                                       const ObjectRef& object, std::uint32_t callback) {
        // The queue is application state found by name. Without it no channel can be made, and the
        // call fails here before the registry is touched.
        auto queue = context.state.require<bridge::ChannelDataQueue>(bridge::channel_queue_name);
        if (!queue) return unexpected(std::move(queue).error());
        // The channel belongs to the document that made the call, not to the one shown when a
        // click comes. That is what lets the registry drop it once another document takes over.
        auto channel = std::make_shared<bridge::PageChannel>(callback, call.caller.document(),
                                                             context.scripts, std::move(*queue));
        // The document may have been replaced since the call was sent. `set` then registers
        // nothing, and the caller has to undo what it has already stored, as `create` does by
        // closing the handle.
        if (!m_channels->set(object, std::move(channel), context.documents)) {
            return unexpected(std::string(bridge::webview_unavailable_error));
        }
        return {};
    }

    // The arguments are read and decoded before the first object is made. After that the order is
    // object, table entry, click channel, and a failure in the last step closes the entry again.
    static CallReply create(MenuFamily& self, const Call& call, FamilyContext& context) {
        auto kind = kind_arg(call);
        if (!kind) return CallReply::fail(std::move(kind).error());
        auto value = bridge::optional_arg_ref(call.command, call.request, menu_options_key);
        if (!value) return CallReply::fail(std::move(value).error());
        // A call without options counts as one with default options. `for_new` then decides
        // whether the kind can do without them, which a predefined item cannot.
        auto options = *value ? decode_new_options(**value) : NewMenuOptions{};
        if (!options) {
            return CallReply::fail(bridge::invalid_args(menu_options_key, call.command, options.error()));
        }
        // Required whatever the kind is, so a `new` without a channel fails before an object is
        // made.
        auto handler = bridge::required_arg_ref(call.command, call.request, "handler");
        if (!handler) return CallReply::fail(std::move(handler).error());
        auto callback = bridge::parse_channel_id(**handler);
        if (!callback) {
            return CallReply::fail(bridge::invalid_args("handler", call.command, callback.error()));
        }
        auto object = self.builder(call, context).for_new(*kind, *options);
        if (!object) return CallReply::fail(std::move(object).error());
        // The table first: a `new` that fails leaves no registration behind
        // to replace the channel of another object with the same id.
        const auto table = self.table_of(call);
        auto rid = table->add(std::make_shared<MenuResource>(*object), call.caller.generation);
        if (!rid) return CallReply::fail(std::move(rid).error());
        if (auto listened = self.listen(call, context, *object, *callback); !listened) {
            // The page gets only the error and not the id, so it could not close this entry
            // itself.
            table->close(*rid);
            return CallReply::fail(std::move(listened).error());
        }
        return CallReply::ok(handle_json(*rid, *object));
    }

    // The arguments are read before the kind is judged and the parent fetched, so a malformed list
    // is reported ahead of a wrong parent, and nothing has been changed by then.
    CallReply place(const Call& call, FamilyContext& context, Placement how) {
        auto rid = rid_arg(call);
        if (!rid) return CallReply::fail(std::move(rid).error());
        auto kind = kind_arg(call);
        if (!kind) return CallReply::fail(std::move(kind).error());
        auto items = items_arg(call);
        if (!items) return CallReply::fail(std::move(items).error());
        std::size_t position = 0;
        if (how == Placement::insert) {
            auto at = bridge::arg<std::uint64_t>(call.command, call.request, position_key);
            if (!at) return CallReply::fail(std::move(at).error());
            // The page's number has 64 bits. Where `std::size_t` has 32, a plain cast would turn
            // 4294967296 into 0; the clamp makes it 4294967295.
            position = static_cast<std::size_t>(
                std::min<std::uint64_t>(*at, std::numeric_limits<std::size_t>::max()));
        }
        if (!is_container(*kind)) return CallReply::fail(std::string(unexpected_kind_error));
        auto parent = lookup(call, *rid, *kind);
        if (!parent) return CallReply::fail(std::move(parent).error());
        const ObjectRef& container = *parent;
        // Items are made and placed one at a time. If the third fails, the first two stay in the
        // container and the call still answers with the error.
        auto placed =
            builder(call, context).each(items_key, *items, [&](const ObjectRef& child, std::size_t i) {
            switch (how) {
                case Placement::append:
                    return container->append(child);
                case Placement::prepend:
                    // Runs once per item in list order, so for the list A, B the container is
                    // handed A first and B second, which leaves B in front.
                    return container->prepend(child);
                case Placement::insert:
                    // Leaves the switch for the insertion below, where the item's index is added
                    // to keep the order of the list: position 2 with three items gives 2, 3 and 4.
                    break;
            }
            // Saturating: a position near the end of the range stays there.
            const std::size_t at = position > std::numeric_limits<std::size_t>::max() - i
                                       ? std::numeric_limits<std::size_t>::max()
                                       : position + i;
            return container->insert(child, at);
        });
        return placed ? CallReply::ok(nullptr) : CallReply::fail(std::move(placed).error());
    }

    static CallReply remove(MenuFamily& self, const Call& call, FamilyContext&) {
        // The result is left unchecked until `item` has been read, so a malformed `item` is
        // reported ahead of a bad parent.
        auto parent = self.target(call, is_container);
        auto item = bridge::required_arg_ref(call.command, call.request, "item");
        if (!item) return CallReply::fail(std::move(item).error());
        auto described = decode_item(**item);
        // Null in two cases that get different texts below: the value did not decode, or it
        // decoded to the description of a new item, which names nothing that could be removed.
        const auto* existing = described ? std::get_if<ExistingItem>(&described->form) : nullptr;
        if (!existing) {
            return CallReply::fail(bridge::invalid_args(
                "item", call.command,
                described ? "expected the array [resource id, kind] of a menu item"
                          : described.error()));
        }
        if (!parent) return CallReply::fail(std::move(parent).error());
        // An object of kind menu is not taken as a child by `MenuBuilder::item` either, so it is
        // turned away here without a lookup.
        if (existing->kind == Kind::menu)
            return CallReply::fail(std::string(unexpected_kind_error));
        auto child = self.lookup(call, existing->rid, existing->kind);
        if (!child) return CallReply::fail(std::move(child).error());
        // Only the container changes. The table entry under the child's id is not closed, so the
        // page's handle can still be used to place the child elsewhere.
        if (auto removed = (*parent)->remove(**child); !removed) {
            return CallReply::fail(menu_error(removed.error()));
        }
        return CallReply::ok(nullptr);
    }

    static CallReply remove_at(MenuFamily& self, const Call& call, FamilyContext&) {
        auto at = bridge::arg<std::uint64_t>(call.command, call.request, position_key);
        if (!at) return CallReply::fail(std::move(at).error());
        auto parent = self.target(call, is_container);
        if (!parent) return CallReply::fail(std::move(parent).error());
        // A position past the end is no error: with three children, position 3 answers null and
        // position 2 removes the last one. The check also keeps the cast below from losing bits.
        if (*at >= (*parent)->children().size()) return CallReply::ok(nullptr);
        // The handle is made before the child leaves, so a full table
        // refuses with the menu unchanged.
        const std::size_t position = static_cast<std::size_t>(*at);
        // The new resource holds the child, which keeps it alive once the container has let go of
        // it.
        auto handle = self.add(call, (*parent)->children()[position], true);
        if (!handle) return CallReply::fail(std::move(handle).error());
        (*parent)->remove_at(position);
        return CallReply::ok(std::move(*handle));
    }

    static CallReply items(MenuFamily& self, const Call& call, FamilyContext&) {
        auto parent = self.target(call, is_container);
        if (!parent) return CallReply::fail(std::move(parent).error());
        // All handles or none, so a full table leaves no entries the page
        // never learns of.
        const std::vector<ObjectRef>& children = (*parent)->children();
        std::vector<std::shared_ptr<bridge::Resource>> resources;
        resources.reserve(children.size());
        for (const ObjectRef& child : children) {
            resources.push_back(std::make_shared<MenuResource>(child));
        }
        // The ids are matched to the children by index below, so the resources have to be in the
        // children's order.
        auto rids = self.table_of(call)->add_all(std::move(resources), call.caller.generation);
        if (!rids) return CallReply::fail(std::move(rids).error());
        json handles = json::array();
        for (std::size_t i = 0; i < children.size(); ++i) {
            handles.push_back(kind_handle_json((*rids)[i], children[i]));
        }
        return CallReply::ok(handles);
    }

    static CallReply get(MenuFamily& self, const Call& call, FamilyContext&) {
        auto parent = self.target(call, is_container);
        if (!parent) return CallReply::fail(std::move(parent).error());
        auto id = bridge::arg<std::string>(call.command, call.request, "id");
        if (!id) return CallReply::fail(std::move(id).error());
        // Only direct children are searched, not those of submenus. Ids may repeat, and then the
        // first child in order wins.
        for (const ObjectRef& child : (*parent)->children()) {
            if (child->id() == *id) return reply(self.add(call, child, true));
        }
        // No match is answered with null, not with an error.
        return CallReply::ok(nullptr);
    }

    // Builds the three submenus, then the bar that holds them, and stores only the bar in the
    // table; the page can reach the rest through `items` or `get`. The command does not put the
    // menu on a window, and it registers no click channel for the items.
    static CallReply create_default(MenuFamily& self, const Call& call, FamilyContext&) {
        using menu::Predefined;
        menu::Factory& factory = self.m_factory;
        ObjectRef edit = factory.submenu(std::nullopt, std::string(default_edit_text));
        for (Predefined item :
             {Predefined::undo, Predefined::redo, Predefined::separator, Predefined::cut,
              Predefined::copy, Predefined::paste, Predefined::select_all}) {
            (void)edit->append(factory.predefined(item));
        }
        // This submenu and the help submenu get fixed ids, while the edit submenu is made without
        // one being given.
        ObjectRef window =
            factory.submenu(std::string(names::window_menu_id), std::string(default_window_text));
        for (Predefined item :
             {Predefined::minimize, Predefined::maximize, Predefined::close_window}) {
            (void)window->append(factory.predefined(item));
        }
        ObjectRef help =
            factory.submenu(std::string(names::help_menu_id), std::string(default_help_text));
        // Name and version come from the facts given at construction, as this command reads no
        // arguments.
        menu::AboutMetadata about;
        about.name = self.m_facts.name;
        about.version = self.m_facts.version;
        (void)help->append(factory.predefined(Predefined::about, std::nullopt, std::move(about)));
        ObjectRef bar = factory.menu();
        // Submenus and items are always children a fresh menu takes.
        for (const ObjectRef& submenu : {edit, window, help}) (void)bar->append(submenu);
        return reply(self.add(call, bar, false));
    }

    // The predicates from here on tell `target` which kinds a command accepts. This one serves
    // `text` and `set_text`.
    static bool any_item(Kind kind) { return kind != Kind::menu; }
    // Predefined items are left out along with menus, so asking for the state of one fails with
    // the unexpected-kind error.
    static bool enablable(Kind kind) {
        return kind == Kind::item || kind == Kind::submenu || kind == Kind::check ||
               kind == Kind::icon;
    }
    // Narrower than `enablable`: a submenu can be disabled but takes no accelerator.
    static bool with_accelerator(Kind kind) {
        return kind == Kind::item || kind == Kind::check || kind == Kind::icon;
    }
    // These are the two kinds that `MenuBuilder::for_new` makes with an icon.
    static bool with_icon(Kind kind) { return kind == Kind::submenu || kind == Kind::icon; }

    static CallReply text(MenuFamily& self, const Call& call, FamilyContext&) {
        auto object = self.target(call, any_item);
        return object ? CallReply::ok((*object)->text())
                      : CallReply::fail(std::move(object).error());
    }

    static CallReply set_text(MenuFamily& self, const Call& call, FamilyContext&) {
        // The new value is read before `target` runs, so a call with both a bad text and a bad
        // handle reports the text. `set_enabled`, `set_accelerator` and `set_icon` keep the same
        // order.
        auto text = bridge::arg<std::string>(call.command, call.request, "text");
        if (!text) return CallReply::fail(std::move(text).error());
        auto object = self.target(call, any_item);
        if (!object) return CallReply::fail(std::move(object).error());
        (*object)->set_text(std::move(*text));
        return CallReply::ok(nullptr);
    }

    static CallReply is_enabled(MenuFamily& self, const Call& call, FamilyContext&) {
        auto object = self.target(call, enablable);
        return object ? CallReply::ok((*object)->enabled())
                      : CallReply::fail(std::move(object).error());
    }

    static CallReply set_enabled(MenuFamily& self, const Call& call, FamilyContext&) {
        auto enabled = bridge::arg<bool>(call.command, call.request, "enabled");
        if (!enabled) return CallReply::fail(std::move(enabled).error());
        auto object = self.target(call, enablable);
        if (!object) return CallReply::fail(std::move(object).error());
        (*object)->set_enabled(*enabled);
        return CallReply::ok(nullptr);
    }

    static CallReply set_accelerator(MenuFamily& self, const Call& call, FamilyContext&) {
        // A call without this argument is valid and takes the shortcut away, since
        // `accelerator_of` turns an absent text into none.
        auto text = bridge::optional<std::string>(call.command, call.request, "accelerator");
        if (!text) return CallReply::fail(std::move(text).error());
        auto object = self.target(call, with_accelerator);
        if (!object) return CallReply::fail(std::move(object).error());
        // A text that is no accelerator leaves the item without one.
        (*object)->set_accelerator(accelerator_of(*text));
        return CallReply::ok(nullptr);
    }

    // Reads no `kind`: the command is for check items only, so the kind is fixed and another
    // object under the id is refused as an invalid resource.
    static CallReply is_checked(MenuFamily& self, const Call& call, FamilyContext&) {
        auto rid = rid_arg(call);
        if (!rid) return CallReply::fail(std::move(rid).error());
        auto object = self.lookup(call, *rid, Kind::check);
        return object ? CallReply::ok((*object)->checked())
                      : CallReply::fail(std::move(object).error());
    }

    static CallReply set_checked(MenuFamily& self, const Call& call, FamilyContext&) {
        auto rid = rid_arg(call);
        if (!rid) return CallReply::fail(std::move(rid).error());
        // Here `rid` comes before the value, so a bad `rid` is the error reported when both are
        // wrong.
        auto checked = bridge::arg<bool>(call.command, call.request, "checked");
        if (!checked) return CallReply::fail(std::move(checked).error());
        auto object = self.lookup(call, *rid, Kind::check);
        if (!object) return CallReply::fail(std::move(object).error());
        (*object)->set_checked(*checked);
        return CallReply::ok(nullptr);
    }

    static CallReply set_icon(MenuFamily& self, const Call& call, FamilyContext& context) {
        auto described = icon_arg(call);
        if (!described) return CallReply::fail(std::move(described).error());
        auto object = self.target(call, with_icon);
        if (!object) return CallReply::fail(std::move(object).error());
        // Stays empty when no icon was given, and the object is then set to have none. A given
        // picture is made in full before the object is touched, so a value that makes none leaves
        // the old icon in place.
        std::optional<menu::Icon> icon;
        if (*described) {
            // The builder serves only to turn the value into a picture with the caller's table;
            // the key makes its errors name `icon`.
            auto made = self.builder(call, context).icon_of("icon", **described);
            if (!made) return CallReply::fail(std::move(made).error());
            icon = std::move(*made);
        }
        (*object)->set_icon(std::move(icon));
        return CallReply::ok(nullptr);
    }

    static CallReply popup(MenuFamily& self, const Call& call, FamilyContext&) {
        // An error from here is held back until `window` and `at` have been read, so problems with
        // those two are reported first.
        auto object = self.target(call, is_container);
        auto label = window_arg(call);
        if (!label) return CallReply::fail(std::move(label).error());
        auto value = bridge::optional_arg_ref(call.command, call.request, "at");
        if (!value) return CallReply::fail(std::move(value).error());
        // Empty means that the call gave no position, and the host is handed exactly that.
        std::optional<PopupPosition> at;
        if (*value) {
            auto position = decode_position(**value);
            if (!position) {
                return CallReply::fail(bridge::invalid_args("at", call.command, position.error()));
            }
            at = *position;
        }
        if (!object) return CallReply::fail(std::move(object).error());
        // The host's errors reach the page as they are, without the prefix that `menu_error` adds.
        auto shown = self.m_host->popup(*label, *object, at);
        return shown ? CallReply::ok(nullptr) : CallReply::fail(std::move(shown).error());
    }

    static CallReply set_as_app_menu(MenuFamily& self, const Call& call, FamilyContext&) {
        // No `kind` is read, because the lookup below fixes it: a submenu's id is refused as an
        // invalid resource.
        auto rid = rid_arg(call);
        if (!rid) return CallReply::fail(std::move(rid).error());
        auto object = self.lookup(call, *rid, Kind::menu);
        if (!object) return CallReply::fail(std::move(object).error());
        // The menu it replaces comes back as a new handle: refuse before
        // replacing anything when there is no room for one.
        if (!self.table_of(call)->has_room(1, call.caller.generation)) {
            return CallReply::fail(std::string(bridge::resource_table_full_error));
        }
        auto previous = self.m_host->set_app_menu(*object);
        if (!previous) return CallReply::fail(std::move(previous).error());
        // A null object inside a success means that no menu was replaced, so there is no handle to
        // make.
        if (!*previous) return CallReply::ok(nullptr);
        return reply(self.add(call, *previous, false));
    }

    // Works like `set_as_app_menu` for a single window, the one named by `window` or else the
    // caller's own.
    static CallReply set_as_window_menu(MenuFamily& self, const Call& call, FamilyContext&) {
        auto rid = rid_arg(call);
        if (!rid) return CallReply::fail(std::move(rid).error());
        auto label = window_arg(call);
        if (!label) return CallReply::fail(std::move(label).error());
        auto object = self.lookup(call, *rid, Kind::menu);
        if (!object) return CallReply::fail(std::move(object).error());
        // Has to come before the host call: once the menu is replaced, a full table would leave no
        // way to hand the earlier one back.
        if (!self.table_of(call)->has_room(1, call.caller.generation)) {
            return CallReply::fail(std::string(bridge::resource_table_full_error));
        }
        auto change = self.m_host->set_window_menu(*label, *object);
        if (!change) return CallReply::fail(std::move(change).error());
        // An unknown window and a window that had no menu look alike to the page, as both are
        // answered with null.
        if (!change->window_found || !change->previous) return CallReply::ok(nullptr);
        return reply(self.add(call, change->previous, false));
    }

    menu::Factory& m_factory;
    bridge::ResourceTables& m_tables;
    // Used only by the three pool commands, so its methods have to be callable from a thread other
    // than the event loop's.
    std::shared_ptr<MenuHost> m_host;
    MenuFacts m_facts;
    // The family's own registry only until `setup`; from then on it is the one in the application
    // state.
    std::shared_ptr<MenuChannelRegistry> m_channels;
    const bridge::DocumentTracker* m_documents = nullptr;
};

}  // namespace

std::unique_ptr<bridge::CommandFamily> make_menu_family(MenuFamilyDeps deps) {
    return std::make_unique<MenuFamily>(std::move(deps));
}

}  // namespace halvenor::commands

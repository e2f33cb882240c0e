import { Channel } from './channel.js';
import { invoke } from './core.js';
import type { ImageArgument } from './image.js';
import { Resource } from './resources.js';
import type { PositionArgument } from './window.js';

/** The kind of a menu object, as the native side names it. */
export type ItemKind = 'Menu' | 'Submenu' | 'MenuItem' | 'Check' | 'Icon' | 'Predefined';

/** The native icons an icon item or submenu can show by name. */
export type NativeIcon =
  | 'Add' | 'Advanced' | 'Bluetooth' | 'Bookmarks' | 'Caution' | 'ColorPanel' | 'ColumnView'
  | 'Computer' | 'EnterFullScreen' | 'Everyone' | 'ExitFullScreen' | 'FlowView' | 'Folder'
  | 'FolderBurnable' | 'FolderSmart' | 'FollowLinkFreestanding' | 'FontPanel' | 'GoLeft'
  | 'GoRight' | 'Home' | 'IChatTheater' | 'IconView' | 'Info' | 'InvalidDataFreestanding'
  | 'LeftFacingTriangle' | 'ListView' | 'LockLocked' | 'LockUnlocked' | 'MenuMixedState'
  | 'MenuOnState' | 'MobileMe' | 'MultipleDocuments' | 'Network' | 'Path' | 'PreferencesGeneral'
  | 'QuickLook' | 'RefreshFreestanding' | 'Refresh' | 'Remove' | 'RevealFreestanding'
  | 'RightFacingTriangle' | 'Share' | 'Slideshow' | 'SmartBadge' | 'StatusAvailable'
  | 'StatusNone' | 'StatusPartiallyAvailable' | 'StatusUnavailable' | 'StopProgressFreestanding'
  | 'StopProgress' | 'TrashEmpty' | 'TrashFull' | 'User' | 'UserAccounts' | 'UserGroup'
  | 'UserGuest';

/** An icon: a native icon by name, or an image. */
export type Icon = NativeIcon | ImageArgument;

/** What the About item shows. */
export interface AboutMetadata {
  name?: string;
  version?: string;
  shortVersion?: string;
  authors?: string[];
  comments?: string;
  copyright?: string;
  license?: string;
  website?: string;
  websiteLabel?: string;
  credits?: string;
  icon?: ImageArgument;
}

/** A standard item of the menu layer ("About" only in its object form). */
export type PredefinedItem =
  | 'Separator' | 'Copy' | 'Cut' | 'Paste' | 'SelectAll' | 'Undo' | 'Redo' | 'Minimize'
  | 'Maximize' | 'Fullscreen' | 'Hide' | 'HideOthers' | 'ShowAll' | 'CloseWindow' | 'Quit'
  | 'Services' | 'BringAllToFront'
  | { About: AboutMetadata | null };

/** Called with the item's menu id when the user chooses the item. */
export type MenuAction = (id: string) => void;

export interface MenuItemOptions {
  /** The menu id; the native side makes one up when absent. */
  id?: string;
  text?: string;
  /** Default true. */
  enabled?: boolean;
  /** For example "Ctrl+Shift+K"; a text that is no accelerator sets none. */
  accelerator?: string;
  action?: MenuAction;
}

export interface CheckMenuItemOptions extends MenuItemOptions {
  /** Default false. */
  checked?: boolean;
}

export interface IconMenuItemOptions extends MenuItemOptions {
  /** Default the native icon "User". */
  icon?: Icon;
}

export interface SubmenuOptions {
  id?: string;
  text?: string;
  enabled?: boolean;
  items?: ItemDescription[];
  icon?: Icon;
  /** Called with the submenu's id (the native side registers a channel for every kind). */
  action?: MenuAction;
}

export interface PredefinedMenuItemOptions {
  item: PredefinedItem;
  /** Replaces the standard label. */
  text?: string;
  action?: MenuAction;
}

export interface MenuOptions {
  id?: string;
  items?: ItemDescription[];
}

/**
 * One element of an items list: an object made before, or the description
 * of a new one. A description is read as (in this order) a predefined item
 * if it has `item`, a check item if it has `checked`, an icon item if it has
 * `icon`, a submenu if it has `items`, else a plain item. `action` receives
 * the item's clicks.
 */
export type ItemDescription =
  | Submenu
  | MenuItem
  | CheckMenuItem
  | IconMenuItem
  | PredefinedMenuItem
  | { item: PredefinedItem; text?: string }
  | (MenuItemOptions & { text: string; checked: boolean })
  | (MenuItemOptions & { text: string; icon: Icon })
  | { id?: string; text: string; enabled?: boolean; items: ItemDescription[]; icon?: Icon }
  | (MenuItemOptions & { text: string });

/** Any object of the menu family that can be a child of a menu. */
export type MenuChild = Submenu | MenuItem | CheckMenuItem | IconMenuItem | PredefinedMenuItem;

type Handle = [rid: number, id: string];
type KindHandle = [rid: number, id: string, kind: ItemKind];

/** A native menu object, named by its resource id, menu id and kind. */
export abstract class MenuObject extends Resource {
  readonly id: string;
  abstract readonly kind: ItemKind;

  constructor(rid: number, id: string) {
    super(rid);
    this.id = id;
  }

  protected call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:menu|${command}`, { rid: this.rid, kind: this.kind, ...args });
  }
}

// The wire form of an item description: objects made before become their
// [rid, kind] handle, actions become click channels, icons and nested items
// their wire forms.
function toWireItem(item: ItemDescription): unknown {
  if (item instanceof MenuObject) return [item.rid, item.kind];
  const { action, ...fields } = item as MenuItemOptions & Record<string, unknown>;
  const wire: Record<string, unknown> = fields;
  if (action) wire.handler = new Channel<string>(action);
  if (Array.isArray(fields.items)) wire.items = fields.items.map(toWireItem);
  return wire;
}

function toWireItems(items: ItemDescription | ItemDescription[]): unknown[] {
  return (Array.isArray(items) ? items : [items]).map(toWireItem);
}

// Creates a menu object with `plugin:menu|new`. Every object gets a click
// channel; when the object cannot be made, its channel is freed again.
async function create<T>(
  kind: ItemKind,
  options: { action?: MenuAction; items?: ItemDescription[] } & Record<string, unknown>,
  make: (rid: number, id: string) => T,
): Promise<T> {
  const { action, items, ...fields } = options;
  const wire: Record<string, unknown> = fields;
  if (items) wire.items = items.map(toWireItem);
  const handler = new Channel<string>(action);
  try {
    const [rid, id] = await invoke<Handle>('plugin:menu|new', { kind, options: wire, handler });
    return make(rid, id);
  } catch (error) {
    handler.close();
    throw error;
  }
}

function fromKindHandle(handle: KindHandle | null): MenuChild | null {
  if (!handle) return null;
  const [rid, id, kind] = handle;
  switch (kind) {
    case 'Submenu':
      return new Submenu(rid, id);
    case 'Check':
      return new CheckMenuItem(rid, id);
    case 'Icon':
      return new IconMenuItem(rid, id);
    case 'Predefined':
      return new PredefinedMenuItem(rid, id);
    default:
      return new MenuItem(rid, id);
  }
}

function fromHandle(handle: Handle | null): Menu | null {
  return handle ? new Menu(handle[0], handle[1]) : null;
}

// Children of a menu or a submenu.
abstract class MenuContainer extends MenuObject {
  /** Adds the items at the end. */
  async append(items: ItemDescription | ItemDescription[]): Promise<void> {
    await this.call<null>('append', { items: toWireItems(items) });
  }

  /** Adds the items at the front, one after another (so [a, b] ends as b, a). */
  async prepend(items: ItemDescription | ItemDescription[]): Promise<void> {
    await this.call<null>('prepend', { items: toWireItems(items) });
  }

  /** Inserts the items at `position`, `position` + 1, ... */
  async insert(items: ItemDescription | ItemDescription[], position: number): Promise<void> {
    await this.call<null>('insert', { items: toWireItems(items), position });
  }

  /** Detaches a child. */
  async remove(item: MenuChild): Promise<void> {
    await this.call<null>('remove', { item: [item.rid, item.kind] });
  }

  /** Detaches the child at `position`; `null` when there is none. */
  async removeAt(position: number): Promise<MenuChild | null> {
    return fromKindHandle(await this.call<KindHandle | null>('remove_at', { position }));
  }

  /** The direct children, in order, each under a new resource id. */
  async items(): Promise<MenuChild[]> {
    const handles = await this.call<KindHandle[]>('items');
    return handles.map((handle) => fromKindHandle(handle) as MenuChild);
  }

  /** The first direct child with menu id `id`; `null` when there is none. */
  async get(id: string): Promise<MenuChild | null> {
    return fromKindHandle(await this.call<KindHandle | null>('get', { id }));
  }

  /**
   * Shows the menu as a context menu in a window (default: this page's), at
   * `at` or at the pointer.
   */
  async popup(at?: PositionArgument, window?: string): Promise<void> {
    await this.call<null>('popup', { window, at });
  }
}

/** A menu: a menu bar or a context menu. */
export class Menu extends MenuContainer {
  readonly kind = 'Menu' as const;

  static new(options: MenuOptions = {}): Promise<Menu> {
    return create('Menu', { ...options }, (rid, id) => new Menu(rid, id));
  }

  /** A new menu with Edit, Window and Help submenus, shown nowhere yet. */
  static async createDefault(): Promise<Menu> {
    const [rid, id] = await invoke<Handle>('plugin:menu|create_default');
    return new Menu(rid, id);
  }

  /**
   * Makes this the menu bar of every window that shows the application menu
   * (replacing "Navigate"); resolves with the previous application menu.
   */
  async setAsAppMenu(): Promise<Menu | null> {
    return fromHandle(await invoke<Handle | null>('plugin:menu|set_as_app_menu', { rid: this.rid }));
  }

  /**
   * Makes this the menu bar of one window (default: this page's); resolves
   * with that window's previous menu. A label that names no window changes
   * nothing and resolves with `null`.
   */
  async setAsWindowMenu(window?: string): Promise<Menu | null> {
    return fromHandle(
      await invoke<Handle | null>('plugin:menu|set_as_window_menu', { rid: this.rid, window }),
    );
  }
}

/** A titled item that opens a menu. */
export class Submenu extends MenuContainer {
  readonly kind = 'Submenu' as const;

  static new(options: SubmenuOptions = {}): Promise<Submenu> {
    return create('Submenu', { ...options }, (rid, id) => new Submenu(rid, id));
  }

  text(): Promise<string> {
    return this.call<string>('text');
  }

  async setText(text: string): Promise<void> {
    await this.call<null>('set_text', { text });
  }

  isEnabled(): Promise<boolean> {
    return this.call<boolean>('is_enabled');
  }

  async setEnabled(enabled: boolean): Promise<void> {
    await this.call<null>('set_enabled', { enabled });
  }

  /** Sets a native icon or a picture; `null` clears both. */
  async setIcon(icon: Icon | null): Promise<void> {
    await this.call<null>('set_icon', { icon });
  }

  /** No effect on Linux. */
  async setAsWindowsMenuForNsapp(): Promise<void> {
    await invoke<null>('plugin:menu|set_as_windows_menu_for_nsapp', { rid: this.rid });
  }

  /** No effect on Linux. */
  async setAsHelpMenuForNsapp(): Promise<void> {
    await invoke<null>('plugin:menu|set_as_help_menu_for_nsapp', { rid: this.rid });
  }
}

/** A plain item. */
export class MenuItem extends MenuObject {
  readonly kind: ItemKind = 'MenuItem';

  static new(options: MenuItemOptions = {}): Promise<MenuItem> {
    return create('MenuItem', { ...options }, (rid, id) => new MenuItem(rid, id));
  }

  text(): Promise<string> {
    return this.call<string>('text');
  }

  async setText(text: string): Promise<void> {
    await this.call<null>('set_text', { text });
  }

  isEnabled(): Promise<boolean> {
    return this.call<boolean>('is_enabled');
  }

  async setEnabled(enabled: boolean): Promise<void> {
    await this.call<null>('set_enabled', { enabled });
  }

  /** Sets the accelerator; `null` removes it. */
  async setAccelerator(accelerator: string | null): Promise<void> {
    await this.call<null>('set_accelerator', { accelerator });
  }
}

/** An item with a check mark. */
export class CheckMenuItem extends MenuItem {
  override readonly kind: ItemKind = 'Check';

  static override new(options: CheckMenuItemOptions = {}): Promise<CheckMenuItem> {
    return create('Check', { ...options }, (rid, id) => new CheckMenuItem(rid, id));
  }

  isChecked(): Promise<boolean> {
    return invoke<boolean>('plugin:menu|is_checked', { rid: this.rid });
  }

  async setChecked(checked: boolean): Promise<void> {
    await invoke<null>('plugin:menu|set_checked', { rid: this.rid, checked });
  }
}

/** An item with a picture or a native icon. */
export class IconMenuItem extends MenuItem {
  override readonly kind: ItemKind = 'Icon';

  static override new(options: IconMenuItemOptions = {}): Promise<IconMenuItem> {
    return create('Icon', { ...options }, (rid, id) => new IconMenuItem(rid, id));
  }

  /** Sets a native icon or a picture; `null` clears both. */
  async setIcon(icon: Icon | null): Promise<void> {
    await this.call<null>('set_icon', { icon });
  }
}

/** A standard item of the menu layer (separator, copy, quit, about, ...). */
export class PredefinedMenuItem extends MenuObject {
  readonly kind = 'Predefined' as const;

  static new(options: PredefinedMenuItemOptions): Promise<PredefinedMenuItem> {
    return create('Predefined', { ...options }, (rid, id) => new PredefinedMenuItem(rid, id));
  }

  text(): Promise<string> {
    return this.call<string>('text');
  }

  async setText(text: string): Promise<void> {
    await this.call<null>('set_text', { text });
  }
}

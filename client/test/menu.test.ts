import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';

import {
  CheckMenuItem,
  IconMenuItem,
  Image,
  Menu,
  MenuItem,
  PredefinedMenuItem,
  Submenu,
  window as win,
} from '../dist/index.js';
import { FakeShell, GRANTED, NativeError } from './fake-shell.js';

describe('menus', () => {
  let shell: FakeShell;
  let nextRid: number;
  beforeEach(() => {
    shell = new FakeShell().install();
    nextRid = 100;
    shell.on('plugin:menu|new', (args) => [nextRid++, args.options.id ?? String(nextRid)]);
  });
  afterEach(() => shell.uninstall());

  const wire = () => shell.calls.map((call) => [call.cmd, call.args]);

  it('creates each kind with its options and a click channel', async () => {
    const clicks: string[] = [];
    const made = [
      await Menu.new({ id: 'bar' }),
      await Submenu.new({ text: 'Rides', enabled: false, icon: 'Home' }),
      await MenuItem.new({ id: 'book', text: 'Book', accelerator: 'Ctrl+B', action: (id) => clicks.push(id) }),
      await CheckMenuItem.new({ text: 'Night mode', checked: true }),
      await IconMenuItem.new({ text: 'Profile', icon: 'User' }),
      await PredefinedMenuItem.new({ item: 'Separator' }),
    ];
    assert.deepEqual(made.map((m) => [m.constructor, m.kind]), [
      [Menu, 'Menu'], [Submenu, 'Submenu'], [MenuItem, 'MenuItem'], [CheckMenuItem, 'Check'],
      [IconMenuItem, 'Icon'], [PredefinedMenuItem, 'Predefined'],
    ]);
    assert.deepEqual(made.map((m) => [m.rid, m.id]), [
      [100, 'bar'], [101, '102'], [102, 'book'], [103, '104'], [104, '105'], [105, '106'],
    ]);
    const calls = shell.callsOf('plugin:menu|new').map((call) => call.args);
    const channels = calls.map((args) => args.handler);
    for (const channel of channels) assert.match(channel, /^__CHANNEL__:\d+$/);
    assert.equal(new Set(channels).size, 6);
    assert.deepEqual(calls.map(({ kind, options }) => ({ kind, options })), [
      { kind: 'Menu', options: { id: 'bar' } },
      { kind: 'Submenu', options: { text: 'Rides', enabled: false, icon: 'Home' } },
      { kind: 'MenuItem', options: { id: 'book', text: 'Book', accelerator: 'Ctrl+B' } },
      { kind: 'Check', options: { text: 'Night mode', checked: true } },
      { kind: 'Icon', options: { text: 'Profile', icon: 'User' } },
      { kind: 'Predefined', options: { item: 'Separator' } },
    ]);

    // The native side sends the item's id on its channel for each click.
    const clicked = shell.channel(channels[2]);
    clicked.send('book');
    clicked.send('book');
    await shell.settle();
    assert.deepEqual(clicks, ['book', 'book']);
  });

  it('sends every form of item description, with actions as channels', async () => {
    const clicks: string[] = [];
    const action = (id: string) => clicks.push(id);
    const existing = new MenuItem(7, 'existing');
    const logo = new Image(9);
    await Menu.new({
      items: [
        existing,
        { item: 'Copy', text: 'Copy ride' },
        { item: { About: { name: 'Halvenor Private Hire', version: '1.0.3', icon: logo } } },
        { id: 'night', text: 'Night mode', checked: false, action },
        { text: 'Profile', icon: logo, action },
        { text: 'Rides', items: [{ id: 'history', text: 'History', action }, { item: 'Separator' }] },
        { id: 'quit', text: 'Quit', enabled: false, accelerator: 'Ctrl+Q' },
      ],
    });
    const { options } = shell.callsOf('plugin:menu|new')[0].args;
    const channelOf = (value: unknown) => {
      assert.match(String(value), /^__CHANNEL__:\d+$/);
      return value;
    };
    assert.deepEqual(options.items, [
      [7, 'MenuItem'],
      { item: 'Copy', text: 'Copy ride' },
      { item: { About: { name: 'Halvenor Private Hire', version: '1.0.3', icon: 9 } } },
      { id: 'night', text: 'Night mode', checked: false, handler: channelOf(options.items[3].handler) },
      { text: 'Profile', icon: 9, handler: channelOf(options.items[4].handler) },
      { text: 'Rides', items: [
        { id: 'history', text: 'History', handler: channelOf(options.items[5].items[0].handler) },
        { item: 'Separator' },
      ] },
      { id: 'quit', text: 'Quit', enabled: false, accelerator: 'Ctrl+Q' },
    ]);
    shell.channel(options.items[5].items[0].handler).send('history');
    shell.channel(options.items[3].handler).send('night');
    await shell.settle();
    assert.deepEqual(clicks, ['history', 'night']);
  });

  it('changes the children of a menu and a submenu', async () => {
    const menu = new Menu(1, 'bar');
    const sub = new Submenu(2, 'rides');
    const child = new CheckMenuItem(3, 'night');
    const answers: Record<string, unknown> = {
      'plugin:menu|append': null,
      'plugin:menu|prepend': null,
      'plugin:menu|insert': null,
      'plugin:menu|remove': null,
      'plugin:menu|remove_at': [40, 'night', 'Check'],
      'plugin:menu|items': [[41, 'rides', 'Submenu'], [42, 'book', 'MenuItem'], [43, 'p', 'Predefined'],
        [44, 'pic', 'Icon'], [45, 'night', 'Check']],
      'plugin:menu|get': null,
    };
    for (const [cmd, answer] of Object.entries(answers)) shell.on(cmd, () => answer);

    await menu.append(child);
    await sub.prepend([child, { text: 'Book' }]);
    await menu.insert([{ item: 'Separator' }], 2);
    await sub.remove(child);
    const removed = await menu.removeAt(0);
    const children = await sub.items();
    const missing = await menu.get('nothing');

    assert.deepEqual(wire(), [
      ['plugin:menu|append', { rid: 1, kind: 'Menu', items: [[3, 'Check']] }],
      ['plugin:menu|prepend', { rid: 2, kind: 'Submenu', items: [[3, 'Check'], { text: 'Book' }] }],
      ['plugin:menu|insert', { rid: 1, kind: 'Menu', items: [{ item: 'Separator' }], position: 2 }],
      ['plugin:menu|remove', { rid: 2, kind: 'Submenu', item: [3, 'Check'] }],
      ['plugin:menu|remove_at', { rid: 1, kind: 'Menu', position: 0 }],
      ['plugin:menu|items', { rid: 2, kind: 'Submenu' }],
      ['plugin:menu|get', { rid: 1, kind: 'Menu', id: 'nothing' }],
    ]);
    assert.ok(removed instanceof CheckMenuItem);
    assert.deepEqual([removed.rid, removed.id], [40, 'night']);
    assert.deepEqual(children.map((c) => [c.constructor, c.rid, c.id, c.kind]), [
      [Submenu, 41, 'rides', 'Submenu'], [MenuItem, 42, 'book', 'MenuItem'],
      [PredefinedMenuItem, 43, 'p', 'Predefined'], [IconMenuItem, 44, 'pic', 'Icon'],
      [CheckMenuItem, 45, 'night', 'Check'],
    ]);
    assert.equal(missing, null);
  });

  it('reads and changes items with their kind', async () => {
    const item = new MenuItem(1, 'a');
    const check = new CheckMenuItem(2, 'b');
    const icon = new IconMenuItem(3, 'c');
    const sub = new Submenu(4, 'd');
    const predefined = new PredefinedMenuItem(5, 'e');
    for (const cmd of GRANTED) if (cmd.startsWith('plugin:menu|')) shell.on(cmd, () => null);
    shell.on('plugin:menu|text', () => 'Book');
    shell.on('plugin:menu|is_enabled', () => true);
    shell.on('plugin:menu|is_checked', () => false);

    assert.equal(await item.text(), 'Book');
    await item.setText('Book a ride');
    assert.equal(await check.isEnabled(), true);
    await check.setEnabled(false);
    await icon.setAccelerator(null);
    await item.setAccelerator('Ctrl+Shift+B');
    assert.equal(await check.isChecked(), false);
    await check.setChecked(true);
    await icon.setIcon('Add');
    await sub.setIcon(new Image(9));
    await icon.setIcon(null);
    await sub.setText('Trips');
    assert.equal(await predefined.text(), 'Book');
    await sub.setAsWindowsMenuForNsapp();
    await sub.setAsHelpMenuForNsapp();

    assert.deepEqual(wire(), [
      ['plugin:menu|text', { rid: 1, kind: 'MenuItem' }],
      ['plugin:menu|set_text', { rid: 1, kind: 'MenuItem', text: 'Book a ride' }],
      ['plugin:menu|is_enabled', { rid: 2, kind: 'Check' }],
      ['plugin:menu|set_enabled', { rid: 2, kind: 'Check', enabled: false }],
      ['plugin:menu|set_accelerator', { rid: 3, kind: 'Icon', accelerator: null }],
      ['plugin:menu|set_accelerator', { rid: 1, kind: 'MenuItem', accelerator: 'Ctrl+Shift+B' }],
      ['plugin:menu|is_checked', { rid: 2 }],
      ['plugin:menu|set_checked', { rid: 2, checked: true }],
      ['plugin:menu|set_icon', { rid: 3, kind: 'Icon', icon: 'Add' }],
      ['plugin:menu|set_icon', { rid: 4, kind: 'Submenu', icon: 9 }],
      ['plugin:menu|set_icon', { rid: 3, kind: 'Icon', icon: null }],
      ['plugin:menu|set_text', { rid: 4, kind: 'Submenu', text: 'Trips' }],
      ['plugin:menu|text', { rid: 5, kind: 'Predefined' }],
      ['plugin:menu|set_as_windows_menu_for_nsapp', { rid: 4 }],
      ['plugin:menu|set_as_help_menu_for_nsapp', { rid: 4 }],
    ]);
  });

  it('shows, installs and restores menus', async () => {
    const menu = new Menu(1, 'bar');
    shell.on('plugin:menu|popup', () => null);
    shell.on('plugin:menu|set_as_app_menu', (args) => (args.rid === 1 ? [50, 'navigate'] : [51, 'bar']));
    shell.on('plugin:menu|set_as_window_menu', (args) => (args.window === 'nope' ? null : [52, 'old']));
    shell.on('plugin:menu|create_default', () => [60, '9']);

    await menu.popup();
    await menu.popup(win.physicalPosition(10, 20), 'main');
    await menu.popup(win.logicalPosition(1.5, 2.5));
    const navigate = await menu.setAsAppMenu();
    const restored = await navigate!.setAsAppMenu();
    const previous = await menu.setAsWindowMenu();
    const none = await menu.setAsWindowMenu('nope');
    const defaults = await Menu.createDefault();

    assert.deepEqual(wire(), [
      ['plugin:menu|popup', { rid: 1, kind: 'Menu' }],
      ['plugin:menu|popup', { rid: 1, kind: 'Menu', window: 'main', at: { Physical: { x: 10, y: 20 } } }],
      ['plugin:menu|popup', { rid: 1, kind: 'Menu', at: { Logical: { x: 1.5, y: 2.5 } } }],
      ['plugin:menu|set_as_app_menu', { rid: 1 }],
      ['plugin:menu|set_as_app_menu', { rid: 50 }],
      ['plugin:menu|set_as_window_menu', { rid: 1 }],
      ['plugin:menu|set_as_window_menu', { rid: 1, window: 'nope' }],
      ['plugin:menu|create_default', {}],
    ]);
    for (const [got, rid, id] of [[navigate, 50, 'navigate'], [restored, 51, 'bar'],
      [previous, 52, 'old'], [defaults, 60, '9']] as const) {
      assert.ok(got instanceof Menu);
      assert.deepEqual([got.rid, got.id], [rid, id]);
    }
    assert.equal(none, null);
  });

  it('a refused new passes the text on and frees its channel', async () => {
    shell.on('plugin:menu|new', () => {
      throw new NativeError('invalid args `options` for command `new`: data did not match any ' +
        'variant of the item forms');
    });
    await assert.rejects(MenuItem.new({ text: 'x', action: () => {} }), {
      name: 'InvokeError',
      message: 'invalid args `options` for command `new`: data did not match any variant of the item forms',
    });
    await shell.settle();
    assert.equal(shell.callbacks.size, 0);
  });
});

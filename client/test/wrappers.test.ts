import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';

import {
  app,
  BaseDirectory,
  Image,
  image,
  path,
  resources,
  webview,
  window as win,
} from '../dist/index.js';
import { FakeShell, GRANTED, NativeError } from './fake-shell.js';

// [what the page calls, the command identifier and arguments the native side
// must receive, what it answers, what the page must get]
type Case = [string, () => Promise<unknown>, string, object, unknown, unknown?];

const size = { width: 2400, height: 1600 };
const position = { x: -8, y: 40 };
const monitor = {
  name: 'Virtual-1',
  size: { width: 3840, height: 2160 },
  position: { x: 0, y: 0 },
  workArea: { position: { x: 0, y: 32 }, size: { width: 3840, height: 2128 } },
  scaleFactor: 2.0,
};

const cases: Case[] = [
  ['app.name', () => app.name(), 'plugin:app|name', {}, 'Halvenor Private Hire'],
  ['app.version', () => app.version(), 'plugin:app|version', {}, '1.0.3'],
  ['app.identifier', () => app.identifier(), 'plugin:app|identifier', {}, 'com.halvenor.mobility'],
  ['app.shellVersion', () => app.shellVersion(), 'plugin:app|shell_version', {}, '0.4.0'],
  ['app.bundleType', () => app.bundleType(), 'plugin:app|bundle_type', {}, 'deb'],
  ['app.supportsMultipleWindows', () => app.supportsMultipleWindows(),
    'plugin:app|supports_multiple_windows', {}, true],

  ['path.resolveDirectory', () => path.resolveDirectory(BaseDirectory.AppData),
    'plugin:path|resolve_directory', { directory: 14 }, '/home/ann/.local/share/com.halvenor.mobility'],
  ['path.resolveDirectory with a path', () => path.resolveDirectory(BaseDirectory.Resources, '../x'),
    'plugin:path|resolve_directory', { directory: 11, path: '../x' }, '/usr/lib/x/_up_/x'],
  ['path.resolve', () => path.resolve('/foo/bar', '/tmp/file', 'baz'), 'plugin:path|resolve',
    { paths: ['/foo/bar', '/tmp/file', 'baz'] }, '/tmp/file/baz'],
  ['path.normalize', () => path.normalize('a/b/../c/'), 'plugin:path|normalize',
    { path: 'a/b/../c/' }, 'a/c/'],
  ['path.join', () => path.join('a', 'b/', '../c'), 'plugin:path|join',
    { paths: ['a', 'b/', '../c'] }, 'a/c'],
  ['path.join of nothing', () => path.join(), 'plugin:path|join', { paths: [] }, '.'],
  ['path.dirname', () => path.dirname('a/b/c'), 'plugin:path|dirname', { path: 'a/b/c' }, 'a/b'],
  ['path.extname', () => path.extname('archive.tar.gz'), 'plugin:path|extname',
    { path: 'archive.tar.gz' }, 'gz'],
  ['path.basename', () => path.basename('notes.txt'), 'plugin:path|basename',
    { path: 'notes.txt' }, 'notes.txt'],
  ['path.basename with ext', () => path.basename('notes.txt', '.txt'), 'plugin:path|basename',
    { path: 'notes.txt', ext: '.txt' }, 'notes'],
  ['path.isAbsolute', () => path.isAbsolute('/etc'), 'plugin:path|is_absolute', { path: '/etc' }, true],

  ['resources.close', () => resources.close(7), 'plugin:resources|close', { rid: 7 }, null, undefined],

  ['window.innerSize', () => win.innerSize(), 'plugin:window|inner_size', {}, size],
  ['window.innerSize of a label', () => win.innerSize('main'), 'plugin:window|inner_size',
    { label: 'main' }, size],
  ['window.outerSize', () => win.outerSize(), 'plugin:window|outer_size', {}, size],
  ['window.innerPosition', () => win.innerPosition(), 'plugin:window|inner_position', {}, position],
  ['window.outerPosition', () => win.outerPosition('main'), 'plugin:window|outer_position',
    { label: 'main' }, position],
  ['window.scaleFactor', () => win.scaleFactor(), 'plugin:window|scale_factor', {}, 2],
  ['window.isFullscreen', () => win.isFullscreen(), 'plugin:window|is_fullscreen', {}, false],
  ['window.isMinimized', () => win.isMinimized(), 'plugin:window|is_minimized', {}, false],
  ['window.isMaximized', () => win.isMaximized(), 'plugin:window|is_maximized', {}, true],
  ['window.isFocused', () => win.isFocused(), 'plugin:window|is_focused', {}, true],
  ['window.isDecorated', () => win.isDecorated(), 'plugin:window|is_decorated', {}, true],
  ['window.isResizable', () => win.isResizable(), 'plugin:window|is_resizable', {}, true],
  ['window.isMaximizable', () => win.isMaximizable(), 'plugin:window|is_maximizable', {}, true],
  ['window.isMinimizable', () => win.isMinimizable(), 'plugin:window|is_minimizable', {}, true],
  ['window.isClosable', () => win.isClosable(), 'plugin:window|is_closable', {}, true],
  ['window.isVisible', () => win.isVisible(), 'plugin:window|is_visible', {}, true],
  ['window.isEnabled', () => win.isEnabled(), 'plugin:window|is_enabled', {}, true],
  ['window.isAlwaysOnTop', () => win.isAlwaysOnTop(), 'plugin:window|is_always_on_top', {}, false],
  ['window.title', () => win.title(), 'plugin:window|title', {}, 'Halvenor Private Hire'],
  ['window.theme', () => win.theme(), 'plugin:window|theme', {}, 'dark'],
  ['window.currentMonitor', () => win.currentMonitor(), 'plugin:window|current_monitor', {}, monitor],
  ['window.primaryMonitor', () => win.primaryMonitor(), 'plugin:window|primary_monitor', {}, null],
  ['window.availableMonitors', () => win.availableMonitors(), 'plugin:window|available_monitors',
    {}, [monitor]],
  ['window.monitorFromPoint', () => win.monitorFromPoint(10.9, -0.5), 'plugin:window|monitor_from_point',
    { x: 10.9, y: -0.5 }, monitor],
  ['window.monitorFromPoint with a label', () => win.monitorFromPoint(1, 2, 'main'),
    'plugin:window|monitor_from_point', { label: 'main', x: 1, y: 2 }, null],
  ['window.cursorPosition', () => win.cursorPosition(), 'plugin:window|cursor_position', {},
    { x: 10.5, y: 3.25 }],
  ['window.getAllWindows', () => win.getAllWindows(), 'plugin:window|get_all_windows', {}, ['main']],
  ['window.internalToggleMaximize', () => win.internalToggleMaximize(),
    'plugin:window|internal_toggle_maximize', {}, null, undefined],

  ['webview.webviewSize', () => webview.webviewSize(), 'plugin:webview|webview_size', {}, size],
  ['webview.webviewPosition', () => webview.webviewPosition('main'), 'plugin:webview|webview_position',
    { label: 'main' }, { x: 0, y: 0 }],
  ['webview.getAllWebviews', () => webview.getAllWebviews(), 'plugin:webview|get_all_webviews', {},
    [{ window_label: 'main', label: 'main' }]],
  ['webview.internalToggleDevtools', () => webview.internalToggleDevtools(),
    'plugin:webview|internal_toggle_devtools', {}, null, undefined],
];

describe('family wrappers', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = new FakeShell().install();
  });
  afterEach(() => shell.uninstall());

  for (const [name, call, cmd, args, answer, ...expected] of cases) {
    it(`${name} calls ${cmd}`, async () => {
      assert.ok(GRANTED.has(cmd), `${cmd} is not granted to the page`);
      shell.on(cmd, () => answer);
      const result = await call();
      assert.deepEqual(shell.calls, [{ cmd, args, headers: {} }]);
      assert.deepEqual(result, expected.length ? expected[0] : answer);
    });
  }

  it('has the 23 directory codes', () => {
    const codes = Object.entries(BaseDirectory).filter(([, code]) => typeof code === 'number');
    assert.deepEqual(codes, [
      'Audio', 'Cache', 'Configuration', 'Data', 'LocalData', 'Documents', 'Downloads', 'Pictures',
      'Public', 'Videos', 'Resources', 'Temporary', 'AppConfiguration', 'AppData', 'AppLocalData',
      'AppCache', 'AppLog', 'Desktop', 'Executables', 'Fonts', 'Home', 'Runtime', 'Templates',
    ].map((name, index) => [name, index + 1]));
  });

  it('reads the path constants from the bridge', () => {
    assert.equal(path.sep(), '/');
    assert.equal(path.delimiter(), ':');
  });

  it('a window query passes the family text on unchanged', async () => {
    shell.on('plugin:window|inner_size', () => {
      throw new NativeError('window not found');
    });
    await assert.rejects(win.innerSize('nope'), { name: 'InvokeError', message: 'window not found' });
  });
});

describe('images', () => {
  let shell: FakeShell;
  let images: Map<number, { rgba: number[]; width: number; height: number }>;
  beforeEach(() => {
    shell = new FakeShell().install();
    images = new Map();
    const lookup = (rid: number) => {
      const found = images.get(rid);
      if (!found) throw new NativeError(`The resource id ${rid} is invalid.`);
      return found;
    };
    shell.on('plugin:image|new', (args) => {
      const rid = 1000 + images.size;
      images.set(rid, args);
      return rid;
    });
    shell.on('plugin:image|rgba', (args) => lookup(args.rid).rgba);
    shell.on('plugin:image|size', (args) => {
      const { width, height } = lookup(args.rid);
      return { width, height };
    });
    shell.on('plugin:resources|close', (args) => {
      lookup(args.rid);
      images.delete(args.rid);
      return null;
    });
  });
  afterEach(() => shell.uninstall());

  it('makes an image from pixels, reads it back and closes it', async () => {
    const pixels = new Uint8Array([255, 0, 0, 255, 0, 0, 255, 128]);
    const made = await image.new(pixels, 2, 1);
    assert.ok(made instanceof Image);
    assert.deepEqual(shell.calls[0], {
      cmd: 'plugin:image|new',
      args: { rgba: [255, 0, 0, 255, 0, 0, 255, 128], width: 2, height: 1 },
      headers: {},
    });
    assert.deepEqual(await made.rgba(), pixels);
    assert.deepEqual(await made.size(), { width: 2, height: 1 });
    await made.close();
    assert.deepEqual(shell.calls.slice(1).map((c) => [c.cmd, c.args]), [
      ['plugin:image|rgba', { rid: made.rid }],
      ['plugin:image|size', { rid: made.rid }],
      ['plugin:resources|close', { rid: made.rid }],
    ]);
    await assert.rejects(made.size(), { message: `The resource id ${made.rid} is invalid.` });
    await assert.rejects(made.close(), { message: `The resource id ${made.rid} is invalid.` });
  });

  it('accepts pixels as an ArrayBuffer or an array and travels as its id', async () => {
    await Image.new(new Uint8Array([1, 2, 3, 4]).buffer, 1, 1);
    const made = await Image.new([5, 6, 7, 8], 1, 1);
    await resources.close(made.rid);
    shell.on('plugin:menu|set_icon', () => null);
    await shell.page.invoke('plugin:menu|set_icon', { icon: made });
    assert.deepEqual(shell.calls.map((c) => c.args), [
      { rgba: [1, 2, 3, 4], width: 1, height: 1 },
      { rgba: [5, 6, 7, 8], width: 1, height: 1 },
      { rid: made.rid },
      { icon: made.rid },
    ]);
  });
});

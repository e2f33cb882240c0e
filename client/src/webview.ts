import { invoke } from './core.js';
import type { Position, Size } from './window.js';

// Each query takes an optional web-view label; without one (or with "") it
// asks about the web view that holds this page, and a label that names no
// web view fails with "webview not found".

/** A web view and the label of its window. */
export interface WebviewInfo {
  window_label: string;
  label: string;
}

/** The web view's size in physical pixels (without the window's menu bar). */
export function webviewSize(label?: string): Promise<Size> {
  return invoke<Size>('plugin:webview|webview_size', { label });
}

/** The web view's position in its window, in physical pixels. */
export function webviewPosition(label?: string): Promise<Position> {
  return invoke<Position>('plugin:webview|webview_position', { label });
}

/** Every web view with the label of its window. */
export function getAllWebviews(): Promise<WebviewInfo[]> {
  return invoke<WebviewInfo[]>('plugin:webview|get_all_webviews');
}

/** Does nothing in this client: it has no developer tools. */
export async function internalToggleDevtools(): Promise<void> {
  await invoke<null>('plugin:webview|internal_toggle_devtools');
}

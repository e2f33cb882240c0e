import { invoke } from './core.js';

// Sizes and positions are physical pixels. Every query takes an optional
// window label; without one (or with "") it asks about the window that holds
// this page, and a label that names no window fails with "window not found".

/** A size in physical pixels. */
export interface Size {
  width: number;
  height: number;
}

/** A position in physical pixels. */
export interface Position {
  x: number;
  y: number;
}

/** The pointer position in physical pixels; may be fractional. */
export interface CursorPosition {
  x: number;
  y: number;
}

export type Theme = 'light' | 'dark';

export interface Monitor {
  /** The model name; `null` when the system has none. */
  name: string | null;
  size: Size;
  position: Position;
  workArea: { position: Position; size: Size };
  scaleFactor: number;
}

/**
 * A position argument (menu popups): physical pixels (whole numbers) or
 * logical pixels (may be fractional).
 */
export type PositionArgument = { Physical: Position } | { Logical: { x: number; y: number } };

export function physicalPosition(x: number, y: number): PositionArgument {
  return { Physical: { x, y } };
}

export function logicalPosition(x: number, y: number): PositionArgument {
  return { Logical: { x, y } };
}

function query<T>(command: string, label?: string): Promise<T> {
  return invoke<T>(`plugin:window|${command}`, { label });
}

export const innerSize = (label?: string) => query<Size>('inner_size', label);
export const outerSize = (label?: string) => query<Size>('outer_size', label);
export const innerPosition = (label?: string) => query<Position>('inner_position', label);
export const outerPosition = (label?: string) => query<Position>('outer_position', label);
/** The window's integer scale factor (1, 2, ...). */
export const scaleFactor = (label?: string) => query<number>('scale_factor', label);
export const isFullscreen = (label?: string) => query<boolean>('is_fullscreen', label);
export const isMinimized = (label?: string) => query<boolean>('is_minimized', label);
export const isMaximized = (label?: string) => query<boolean>('is_maximized', label);
export const isFocused = (label?: string) => query<boolean>('is_focused', label);
export const isDecorated = (label?: string) => query<boolean>('is_decorated', label);
export const isResizable = (label?: string) => query<boolean>('is_resizable', label);
export const isMaximizable = (label?: string) => query<boolean>('is_maximizable', label);
export const isMinimizable = (label?: string) => query<boolean>('is_minimizable', label);
export const isClosable = (label?: string) => query<boolean>('is_closable', label);
export const isVisible = (label?: string) => query<boolean>('is_visible', label);
export const isEnabled = (label?: string) => query<boolean>('is_enabled', label);
export const isAlwaysOnTop = (label?: string) => query<boolean>('is_always_on_top', label);
export const title = (label?: string) => query<string>('title', label);
/** The window's theme: the desktop's colour scheme. */
export const theme = (label?: string) => query<Theme>('theme', label);
/** The monitor the window is on (else the primary one); `null` when none. */
export const currentMonitor = (label?: string) => query<Monitor | null>('current_monitor', label);
export const primaryMonitor = (label?: string) => query<Monitor | null>('primary_monitor', label);
export const availableMonitors = (label?: string) => query<Monitor[]>('available_monitors', label);
/** Always { x: 0, y: 0 } on Wayland. */
export const cursorPosition = (label?: string) => query<CursorPosition>('cursor_position', label);
/** Maximizes a restored window or restores a maximized one, if it may. */
export const internalToggleMaximize = (label?: string) =>
  query<null>('internal_toggle_maximize', label).then(() => undefined);

/** The monitor at a point of the screen (physical pixels); `null` when none. */
export function monitorFromPoint(x: number, y: number, label?: string): Promise<Monitor | null> {
  return invoke<Monitor | null>('plugin:window|monitor_from_point', { label, x, y });
}

/** The labels of all windows. */
export function getAllWindows(): Promise<string[]> {
  return invoke<string[]>('plugin:window|get_all_windows');
}

import { invoke } from './core.js';

/** The package format the client was delivered in; `null` when unknown. */
export type BundleType = 'deb' | 'rpm' | 'appimage' | 'msi' | 'nsis' | null;

/** The product name, "Halvenor Private Hire". */
export function name(): Promise<string> {
  return invoke<string>('plugin:app|name');
}

/** The product version, major.minor.patch. */
export function version(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** The application identifier, "com.halvenor.mobility". */
export function identifier(): Promise<string> {
  return invoke<string>('plugin:app|identifier');
}

/** The version of the desktop client's window shell. */
export function shellVersion(): Promise<string> {
  return invoke<string>('plugin:app|shell_version');
}

/** The package format, read from the installed program. */
export function bundleType(): Promise<BundleType> {
  return invoke<BundleType>('plugin:app|bundle_type');
}

/** Whether the client can show more than one window. */
export function supportsMultipleWindows(): Promise<boolean> {
  return invoke<boolean>('plugin:app|supports_multiple_windows');
}

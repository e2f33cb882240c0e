import { bridge, invoke } from './core.js';

/** The base directories that `resolveDirectory` knows, by their codes. */
export enum BaseDirectory {
  /** The user's music directory. */
  Audio = 1,
  /** `XDG_CACHE_HOME`, else ~/.cache. */
  Cache = 2,
  /** `XDG_CONFIG_HOME`, else ~/.config. */
  Configuration = 3,
  /** `XDG_DATA_HOME`, else ~/.local/share. */
  Data = 4,
  /** The same as `Data`. */
  LocalData = 5,
  Documents = 6,
  Downloads = 7,
  Pictures = 8,
  Public = 9,
  Videos = 10,
  /** The client's resource directory. */
  Resources = 11,
  /** `TMPDIR`, else /tmp. */
  Temporary = 12,
  /** `Configuration` + the application identifier. */
  AppConfiguration = 13,
  /** `Data` + the application identifier. */
  AppData = 14,
  /** `LocalData` + the application identifier. */
  AppLocalData = 15,
  /** `Cache` + the application identifier. */
  AppCache = 16,
  /** `LocalData` + the application identifier + "logs". */
  AppLog = 17,
  Desktop = 18,
  /** `XDG_BIN_HOME`, else ~/.local/bin. */
  Executables = 19,
  /** `Data` + "fonts". */
  Fonts = 20,
  Home = 21,
  /** `XDG_RUNTIME_DIR`; fails when it is not set. */
  Runtime = 22,
  Templates = 23,
}

/**
 * The directory for `directory`, with `path` joined to it when given. Fails
 * with "unknown path" when the directory cannot be determined.
 */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory, path });
}

/** An absolute, normalized path: the paths joined onto the current directory. */
export function resolve(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|resolve', { paths });
}

/** The path with "." and ".." worked out, without looking at the file system. */
export function normalize(path: string): Promise<string> {
  return invoke<string>('plugin:path|normalize', { path });
}

/** The paths joined with "/" and normalized; "." when nothing remains. */
export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}

/** The path without its last component. */
export function dirname(path: string): Promise<string> {
  return invoke<string>('plugin:path|dirname', { path });
}

/** The file name's extension, without the dot. */
export function extname(path: string): Promise<string> {
  return invoke<string>('plugin:path|extname', { path });
}

/** The file name, without `ext` when it ends with it. */
export function basename(path: string, ext?: string): Promise<string> {
  return invoke<string>('plugin:path|basename', { path, ext });
}

/** Whether the path starts with "/". */
export function isAbsolute(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:path|is_absolute', { path });
}

/** The platform's path separator, "/". */
export function sep(): string {
  return pathConstants().sep;
}

/** The platform's delimiter of path lists, ":". */
export function delimiter(): string {
  return pathConstants().delimiter;
}

function pathConstants(): { sep: string; delimiter: string } {
  const constants = bridge().plugins.path;
  if (!constants) throw new Error('The bridge carries no path constants.');
  return constants;
}

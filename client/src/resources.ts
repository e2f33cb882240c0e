import { invoke } from './core.js';

/**
 * A native object that the page holds by resource id (images, menus, menu
 * items). Closing drops this page's hold only; a menu that is shown stays
 * where it is.
 */
export class Resource {
  readonly rid: number;

  constructor(rid: number) {
    this.rid = rid;
  }

  /** Drops the hold on the native object (`plugin:resources|close`). */
  close(): Promise<void> {
    return close(this.rid);
  }
}

/** Drops the hold on the native object with resource id `rid`. */
export async function close(rid: number): Promise<void> {
  await invoke<null>('plugin:resources|close', { rid });
}

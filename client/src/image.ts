import { invoke } from './core.js';
import { TO_IPC } from './names.js';
import { Resource } from './resources.js';

/** RGBA pixel data: 4 bytes per pixel (red, green, blue, alpha), row by row. */
export type Rgba = Uint8Array | ArrayBuffer | readonly number[];

export interface ImageSize {
  width: number;
  height: number;
}

/**
 * Where a command takes an image (menu icons): an {@link Image}, the
 * resource id of one, or pixels to make a new one from.
 */
export type ImageArgument = Image | number | { rgba: Rgba; width: number; height: number };

/**
 * An RGBA image held by the native side. Inside a command's arguments it
 * travels as its resource id.
 */
export class Image extends Resource {
  /** A new image from RGBA pixels (`plugin:image|new`). */
  static async new(rgba: Rgba, width: number, height: number): Promise<Image> {
    return new Image(await invoke<number>('plugin:image|new', { rgba, width, height }));
  }

  /** A copy of the image's RGBA bytes. */
  async rgba(): Promise<Uint8Array> {
    const bytes = await invoke<number[] | ArrayBuffer>('plugin:image|rgba', { rid: this.rid });
    return bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes);
  }

  /** The image's width and height in pixels. */
  size(): Promise<ImageSize> {
    return invoke<ImageSize>('plugin:image|size', { rid: this.rid });
  }

  [TO_IPC](): number {
    return this.rid;
  }
}

function newImage(rgba: Rgba, width: number, height: number): Promise<Image> {
  return Image.new(rgba, width, height);
}

export { newImage as new };

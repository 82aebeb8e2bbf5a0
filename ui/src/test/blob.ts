// What a Blob the page sent holds (jsdom's Blob has no text() or arrayBuffer(); its FileReader reads one).
export function blob_bytes(blob: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

export async function blob_text(blob: Blob): Promise<string> {
  return new TextDecoder().decode(await blob_bytes(blob));
}

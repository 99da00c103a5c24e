// An image file made a PNG data URL no larger than a given side (the watermark of the exports).
import { readFile } from '../../ipc';

const TYPES: Record<string, string> = { jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', gif: 'image/gif' };

export async function loadImageAsPng(path: string, largestSide = 2048): Promise<{ dataUrl: string; width: number; height: number }> {
	const ext = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
	const bytes = await readFile(path);
	const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: TYPES[ext] ?? 'image/png' }));
	try {
		const img = new Image();
		await new Promise<void>((resolve, reject) => {
			img.onload = () => resolve();
			img.onerror = () => reject(new Error(`Image illisible: ${url}`));
			img.src = url;
		});
		const scale = Math.min(1, largestSide / Math.max(img.naturalWidth, img.naturalHeight));
		const width = Math.max(1, Math.round(img.naturalWidth * scale));
		const height = Math.max(1, Math.round(img.naturalHeight * scale));
		const canvas = document.createElement('canvas');
		canvas.width = width;
		canvas.height = height;
		const ctx = canvas.getContext('2d');
		if (!ctx) throw new Error('Contexte canvas 2D indisponible');
		ctx.drawImage(img, 0, 0, width, height);
		return { dataUrl: canvas.toDataURL('image/png'), width, height };
	} finally {
		URL.revokeObjectURL(url);
	}
}

// A tile painter of the band exports, in its own thread: takes the run's scene and loads the
// page's fonts once, then paints the tiles it is sent and hands their pixels back (transferred,
// not copied).
import type { FontSource } from './pageFonts';
import { createTilePainter, type TileScene } from './tilePaint';
import type { FromTileWorker, ToTileWorker } from './tileWorkers';

const post = (message: FromTileWorker, transfer: Transferable[] = []) =>
	(self as unknown as { postMessage(m: FromTileWorker, t: Transferable[]): void }).postMessage(message, transfer);

const paint = createTilePainter();
let scene: TileScene | null = null;

async function loadFonts(fonts: FontSource[]): Promise<void> {
	const set = (self as unknown as { fonts: FontFaceSet }).fonts;
	await Promise.all(
		fonts.map((f) => {
			const face = new FontFace(f.family, f.source, f.descriptors);
			set.add(face);
			return face.load();
		})
	);
}

self.onmessage = (event: MessageEvent<ToTileWorker>) => {
	const message = event.data;
	if (message?.type === 'scene') {
		loadFonts(message.fonts).then(
			() => {
				scene = message.scene;
				post({ type: 'ready' });
			},
			(err) => post({ type: 'failed', message: err instanceof Error ? err.message : String(err) })
		);
		return;
	}
	if (message?.type !== 'tile') return;
	try {
		if (!scene) throw new Error('Aucune scène reçue');
		const pixels = paint(scene, message.tile);
		post({ type: 'tile', id: message.id, pixels }, [pixels.buffer]);
	} catch (err) {
		post({ type: 'error', id: message.id, message: err instanceof Error ? err.message : String(err) });
	}
};

// The choices of the audio settings section, computed from the driver's capabilities.
import type { OutputCapabilities, OutputDevice, OutputView } from './outputSession';
import type { OutputSelection } from './nativeTypes';

export const HOST_LABELS: Record<string, string> = { wasapi: 'WASAPI', asio: 'ASIO', coreAudio: 'CoreAudio', alsa: 'ALSA' };

export const HOST_DESCRIPTIONS: Record<string, string> = {
	macos: 'CoreAudio, le système audio natif de macOS.',
	linux: 'ALSA, avec les sorties disponibles sur votre système Linux.',
	windows: 'WASAPI partagé ou pilote ASIO installé sur votre ordinateur.'
};

const STANDARD_RATES = [44_100, 48_000, 88_200, 96_000, 192_000];
const STANDARD_BUFFERS = [64, 128, 256, 512];

const needed = (s: OutputSelection) => Math.max(s.channels[0], s.channels[1]) + 1;

/** The largest channel count among the formats that support the rate (any rate when automatic). */
export function channelCount(caps: OutputCapabilities | null, s: OutputSelection): number {
	const rate = s.sampleRate ?? caps?.defaultRate ?? null;
	const fits = (caps?.formats ?? []).filter((f) => rate === null || (rate >= f.minRate && rate <= f.maxRate));
	return Math.max(2, ...fits.map((f) => f.channels));
}

export function supportedRates(caps: OutputCapabilities | null, s: OutputSelection): number[] {
	if (!caps) return [];
	const all = new Set<number>([...STANDARD_RATES, caps.defaultRate, ...caps.formats.flatMap((f) => [f.minRate, f.maxRate])]);
	const wide = caps.formats.filter((f) => f.channels >= needed(s));
	return [...all].filter((r) => r > 0 && wide.some((f) => r >= f.minRate && r <= f.maxRate)).sort((a, b) => a - b);
}

export function bufferSizes(caps: OutputCapabilities | null, s: OutputSelection): number[] {
	const rate = s.sampleRate ?? caps?.defaultRate ?? null;
	const formats = (caps?.formats ?? []).filter((f) => f.channels >= needed(s) && (rate === null || (rate >= f.minRate && rate <= f.maxRate)));
	const limits = formats.flatMap((f) => [f.minBuffer, f.maxBuffer]).filter((n): n is number => typeof n === 'number' && n > 0);
	const all = [...new Set([...STANDARD_BUFFERS, ...limits])].sort((a, b) => a - b);
	if (formats.length === 0) return all.filter((n) => STANDARD_BUFFERS.includes(n));
	return all.filter((n) => formats.some((f) => (f.minBuffer === null || n >= f.minBuffer) && (f.maxBuffer === null || n <= f.maxBuffer)));
}

export interface DeviceOption {
	value: string;
	label: string;
	disabled: boolean;
}

export function deviceOptions(devices: OutputDevice[], s: OutputSelection, platform: string): DeviceOption[] {
	const out: DeviceOption[] = [{ value: '', label: platform === 'linux' ? 'Route ALSA par défaut' : 'Sortie par défaut', disabled: false }];
	for (const d of devices) {
		out.push({
			value: d.key,
			label: `${d.name}${d.isDefault ? ' (par défaut)' : ''}${d.ambiguous ? ' (identifiant ambigu)' : ''}`,
			disabled: d.ambiguous
		});
	}
	if (s.deviceKey && !devices.some((d) => d.key === s.deviceKey)) {
		out.push({ value: s.deviceKey, label: 'Appareil mémorisé indisponible', disabled: true });
	}
	return out;
}

const frenchNumber = (n: number, digits: number) => n.toLocaleString('fr-FR', { minimumFractionDigits: digits, maximumFractionDigits: digits });

export function latencyLines(view: OutputView): string[] {
	const lines: string[] = [];
	const latency = view.state?.latency ?? null;
	lines.push(latency?.outputMedianMs != null ? `Sortie estimée : ≈ ${frenchNumber(latency.outputMedianMs, 2)} ms` : 'Latence de sortie indisponible');
	const s = view.selection;
	const rate = s?.sampleRate ?? view.capabilities?.defaultRate ?? null;
	if (s?.buffer.kind === 'fixed' && rate) lines.push(`Tampon : ${frenchNumber((s.buffer.frames * 1000) / rate, 2)} ms (théorique)`);
	else lines.push('Durée du tampon non rapportée en mode automatique');
	const eff = view.state?.effective;
	if (eff) {
		lines.push(
			`Fréquence effective : ${eff.sampleRate} Hz · Bloc rapporté : ${eff.callbackFrames ? `${eff.callbackFrames} échantillons / canal` : 'indisponible'}`
		);
	}
	if (latency?.outputMinMs != null && latency?.outputMaxMs != null) {
		lines.push(`Plage observée : ${frenchNumber(latency.outputMinMs, 2)} à ${frenchNumber(latency.outputMaxMs, 2)} ms`);
	}
	if (latency) {
		const n = latency.reportedIncidents;
		lines.push(
			`${n} incident${n > 1 ? 's' : ''} signalé${n > 1 ? 's' : ''} en ${Math.round(latency.observedSeconds)} s. Le pilote ne garantit pas la détection de toutes les coupures.`
		);
		if (latency.realtimeDenied) lines.push('La priorité audio a été refusée. Essayez un tampon plus grand si vous entendez des coupures.');
	}
	return lines;
}

export function statusLine(view: OutputView, flags: { diagnosticOpen: boolean; recording: boolean }): string {
	const st = view.state;
	if (flags.diagnosticOpen || st?.playbackActive) return 'Attendez la fermeture du lecteur ou fermez le test vidéo avant de modifier la sortie audio.';
	if (flags.recording || st?.recording) return 'Terminez la prise avant de modifier la sortie audio.';
	if (view.error) return 'Le diagnostic est interrompu. Consultez le message au-dessus des réglages.';
	if (view.busy) return 'Ouverture du flux de test…';
	if (st?.effective) return 'Sortie prête. Vous pouvez lancer le test sonore.';
	return 'Actualisez les appareils pour démarrer un nouveau test.';
}

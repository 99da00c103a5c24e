// Version order of the release notes: major.minor.patch, then pre-release identifiers.

interface Parsed {
	core: [number, number, number];
	pre: string[];
}

function parse(version: string): Parsed {
	const noBuild = version.trim().replace(/^v/, '').split('+')[0];
	const dash = noBuild.indexOf('-');
	const core = (dash < 0 ? noBuild : noBuild.slice(0, dash)).split('.').map((n) => Number.parseInt(n, 10) || 0);
	const pre = dash < 0 ? [] : noBuild.slice(dash + 1).split('.').filter((s) => s !== '');
	return { core: [core[0] ?? 0, core[1] ?? 0, core[2] ?? 0], pre };
}

const isNumeric = (s: string) => /^\d+$/.test(s);

/** Negative when a < b, 0 when equal, positive when a > b. */
export function compareVersions(a: string, b: string): number {
	const pa = parse(a);
	const pb = parse(b);
	for (let i = 0; i < 3; i++) if (pa.core[i] !== pb.core[i]) return pa.core[i] - pb.core[i];
	if (pa.pre.length === 0 || pb.pre.length === 0) return pb.pre.length - pa.pre.length;
	for (let i = 0; i < Math.min(pa.pre.length, pb.pre.length); i++) {
		const x = pa.pre[i];
		const y = pb.pre[i];
		if (x === y) continue;
		const nx = isNumeric(x);
		const ny = isNumeric(y);
		if (nx && ny) return Number(x) - Number(y);
		if (nx) return -1;
		if (ny) return 1;
		return x < y ? -1 : 1;
	}
	return pa.pre.length - pb.pre.length;
}

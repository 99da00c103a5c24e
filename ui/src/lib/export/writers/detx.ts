// The DETX exchange file read by other dubbing tools: the whole project (roles, loops, bookmarks
// as shots, phrases with their segments) in one XML document of a fixed layout.
import type { Phrase, ProjectDocument } from '../../document/types';
import { joinPath, singleFile, startOffset, writerOutput, type WriterResult } from './common';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const GAP = 0.02;

/** "HH:MM:SS:FF" at 25 frames per second whatever the source's rate. */
function detxTimecode(t: number, offset: number): string {
	const frames = Math.max(0, Math.round(((finite(t) ? t : 0) + offset) * 25));
	const p = (n: number) => String(n).padStart(2, '0');
	const whole = Math.floor(frames / 25);
	return `${p(Math.floor(whole / 3600))}:${p(Math.floor((whole % 3600) / 60))}:${p(whole % 60)}:${p(frames % 25)}`;
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/g;

function escapeDetxText(text: string): string {
	return text.replace(CONTROL, '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeDetxAttribute(text: string): string {
	return escapeDetxText(text).replace(/"/g, '&quot;');
}

/** Role ids from the names: accents dropped, lower case, "_" between words, made unique. */
export function detxRoleIds(roles: ReadonlyArray<{ id: string; name: string }>): Map<string, string> {
	const ids = new Map<string, string>();
	const taken = new Set<string>();
	roles.forEach((role, i) => {
		const raw =
			(role.name ?? '')
				.normalize('NFD')
				.replace(/\p{M}/gu, '')
				.toLowerCase()
				.replace(/[^a-z0-9]+/g, '_')
				.replace(/^_+|_+$/g, '') || `role_${i + 1}`;
		let id = raw;
		for (let n = 2; taken.has(id); n++) id = `${raw}_${n}`;
		taken.add(id);
		ids.set(role.id, id);
	});
	return ids;
}

interface BodyItem {
	time: number;
	rank: number;
	order: number;
	lines: string[];
}

function lineBlock(p: Phrase, roleId: string, tc: (t: number) => string): string[] {
	const segs = Array.isArray(p.segments) && p.segments.length ? p.segments : [{ text: p.text ?? '', startTime: p.startTime, endTime: p.endTime }];
	const mpb = (t: number) => `      <lipsync timecode="${tc(t)}" type="mpb"/>`;
	const out = [
		`    <line role="${escapeDetxAttribute(roleId)}" track="${escapeDetxAttribute(String(p.trackId ?? ''))}">`,
		`      <lipsync timecode="${tc(p.startTime)}" type="in_open"/>`
	];
	if (segs[0].startTime - p.startTime > GAP) out.push(mpb(segs[0].startTime));
	segs.forEach((s, i) => {
		if (s.text) out.push(`      <text>${escapeDetxText(s.text)}</text>`);
		const next = segs[i + 1];
		if (!next) return;
		out.push(mpb(s.endTime));
		if (next.startTime - s.endTime > GAP) out.push(mpb(next.startTime));
	});
	const last = segs[segs.length - 1];
	if (p.endTime - last.endTime > GAP) out.push(mpb(last.endTime));
	out.push(`      <lipsync timecode="${tc(p.endTime)}" type="out_open"/>`, '    </line>');
	return out;
}

export function renderDetx(project: ProjectDocument): string {
	const offset = startOffset(project);
	const tc = (t: number) => detxTimecode(t, offset);
	const roles = [...(project.roles ?? [])].sort((a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0));
	const ids = detxRoleIds(roles);
	const items: BodyItem[] = [];
	let order = 0;
	for (const loop of [...(project.loops ?? [])].sort((a, b) => a.startTime - b.startTime)) {
		items.push({ time: loop.startTime, rank: 0, order: order++, lines: [`    <loop number="${loop.autoNumber}" timecode="${tc(loop.startTime)}"/>`] });
	}
	for (const b of [...(project.bookmarks ?? [])].sort((a, c) => a.timecode - c.timecode)) {
		items.push({ time: b.timecode, rank: 1, order: order++, lines: [`    <shot timecode="${tc(b.timecode)}"/>`] });
	}
	const phrases = [...(project.phrases ?? [])].sort((a, b) => a.startTime - b.startTime || a.trackId - b.trackId);
	for (const p of phrases) {
		items.push({ time: p.startTime, rank: 2, order: order++, lines: lineBlock(p, (p.roleId && ids.get(p.roleId)) || '', tc) });
	}
	items.sort((a, b) => a.time - b.time || a.rank - b.rank || a.order - b.order);
	const video = escapeDetxText(project.video?.source?.path ?? '');
	return [
		'<?xml version="1.0" encoding="UTF-8" standalone="no" ?>',
		'<detx>',
		'',
		'  <header>',
		'    <cappella version="3.7.0"/>',
		`    <videofile timestamp="${tc(0)}">${video}</videofile>`,
		`    <last_position timecode="${tc(0)}" track="0"/>`,
		'  </header>',
		'',
		'  <roles>',
		...roles.map(
			(r) =>
				`    <role color="${escapeDetxAttribute(r.color || '#000000')}" description="" id="${escapeDetxAttribute(ids.get(r.id)!)}" name="${escapeDetxAttribute(r.name ?? '')}"/>`
		),
		'  </roles>',
		'',
		'  <body>',
		...items.flatMap((i) => i.lines),
		'  </body>',
		'',
		'</detx>',
		''
	].join('\n');
}

export async function exportDetx(project: ProjectDocument): Promise<WriterResult> {
	const folder = await writerOutput.folder(project);
	const path = joinPath(folder, `${writerOutput.baseName(project)}.detx`);
	await writerOutput.writeText(path, renderDetx(project));
	return { files: [singleFile(path)], directory: null };
}

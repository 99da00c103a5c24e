// A phrase emptied for writing its adaptation: a copy of a model with no text, every style off
// and one empty segment spanning it.
import { withTimecodes, type TimecodeWriter } from '../document/phrase';
import type { Phrase } from '../document/types';

export function blankPhrase(
	model: Partial<Phrase> & Pick<Phrase, 'startTime' | 'endTime' | 'trackId'>,
	id: string,
	tc: TimecodeWriter
): Phrase {
	const { isSelected: _s, ...rest } = model;
	const phrase = {
		...rest,
		id,
		trackId: model.trackId,
		startTime: model.startTime,
		endTime: model.endTime,
		startTC: '',
		endTC: '',
		text: '',
		formatting: { ...(model.formatting ?? {}), isBold: false, isItalic: false, hasUnderline: false },
		segments: [{ text: '', startTime: model.startTime, endTime: model.endTime }]
	} as Phrase;
	return withTimecodes(phrase, tc);
}

/** A phrase given a whole new plain text: styles off and one segment spanning it. */
export function withPlainText(phrase: Phrase, text: string): Phrase {
	const { isSelected: _s, ...rest } = phrase;
	return {
		...rest,
		text,
		formatting: { ...phrase.formatting, isBold: false, isItalic: false, hasUnderline: false },
		segments: [{ text, startTime: phrase.startTime, endTime: phrase.endTime }]
	};
}

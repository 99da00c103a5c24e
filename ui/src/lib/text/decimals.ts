// Figures as French writes them: a decimal comma ("0,5", "25,00").
export function decimalText(value: number, digits?: number): string {
	return (digits === undefined ? String(value) : value.toFixed(digits)).replace('.', ',');
}

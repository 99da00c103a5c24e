// The take capture's worklet: posts a copy of each render block of the first channel of its first
// input to the page, and stays alive for as long as the page keeps it connected.
class RecorderProcessor extends AudioWorkletProcessor {
	process(inputs) {
		const channel = inputs[0] && inputs[0][0];
		if (channel && channel.length > 0) {
			const copy = new Float32Array(channel);
			this.port.postMessage(copy, [copy.buffer]);
		}
		return true;
	}
}

registerProcessor('recorder-processor', RecorderProcessor);

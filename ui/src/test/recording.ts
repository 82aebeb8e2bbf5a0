// A transport at the bridge seam that records every call and answers from a script.
import { setTransport, type Transport } from "../bridge";

export interface Recorded {
  cmd: string;
  args: unknown;
}

export function recordingTransport(answer: (cmd: string, args: unknown) => Promise<unknown> = async () => null) {
  const calls: Recorded[] = [];
  let deliver: ((event: string, payload: unknown) => void) | undefined;
  const transport: Transport = {
    call(cmd, args) {
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
    subscribe(d) {
      deliver = d;
    },
  };
  setTransport(transport);
  return {
    calls,
    emit(event: string, payload: unknown) {
      if (!deliver) throw new Error("nothing listens yet");
      deliver(event, payload);
    },
  };
}

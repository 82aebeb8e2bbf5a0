// The long tasks of the renderers' main threads in a trace that open.mjs wrote (TRACE_DIR), the
// page's and the message frame's: each task's wall and thread time, what posted it, and the
// longest events inside it, which say where the time went (a script's function call, a text
// decode, the style and layout of the frame). With a .cpuprofile of the same name, the script
// functions that took the most of the page's busy time.
//   node bench/reading/long_tasks.mjs TRACE.json [MIN_MS, default 40]
import { existsSync, readFileSync } from 'node:fs';

const [file, min = '40'] = process.argv.slice(2);
if (!file) throw new Error('usage: node bench/reading/long_tasks.mjs TRACE.json [MIN_MS]');
const minUs = Number(min) * 1000;
const events = JSON.parse(readFileSync(file, 'utf8')).traceEvents;
const thread = new Map(events.filter((e) => e.name === 'thread_name').map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
const mains = events.filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && thread.get(`${e.pid}:${e.tid}`) === 'CrRendererMain');
// The page is the renderer that set the click's mark; the times count from the mark.
const click = events.find((e) => e.cat?.includes('blink.user_timing') && e.name.startsWith('bx-open-click-'));
const from = click?.ts ?? 0;
const ms = (us) => (us / 1000).toFixed(1);
for (const task of mains.filter((e) => e.dur >= minUs && e.ts + e.dur >= from).sort((a, b) => a.ts - b.ts)) {
  const who = task.pid === click?.pid ? 'the page' : `renderer ${task.pid}`;
  console.log(`${who} at click${task.ts >= from ? '+' : ''}${ms(task.ts - from)} ms: ${ms(task.dur)} ms (thread ${ms(task.tdur ?? 0)} ms), posted by ${task.args?.src_func ?? '?'}`);
  const inside = events
    .filter((e) => e.pid === task.pid && e.tid === task.tid && e.ph === 'X' && e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur && e.dur >= minUs / 4)
    .filter((e) => !/RunTask|Receive mojo|OnHandleReady|TimerBase::run|ThreadController/.test(e.name));
  for (const e of inside.slice(0, 8)) console.log(`    +${ms(e.ts - task.ts)} ${e.name} ${ms(e.dur)} ms ${e.args?.data_len ? `(${e.args.data_len} bytes)` : ''}`);
}
const profile = file.replace(/\.json$/, '.cpuprofile');
if (existsSync(profile)) {
  const p = JSON.parse(readFileSync(profile, 'utf8'));
  const nodes = new Map(p.nodes.map((n) => [n.id, n]));
  const self = new Map();
  for (const id of p.samples) {
    const f = nodes.get(id).callFrame;
    if (f.functionName === '(idle)' || f.functionName === '(program)') continue;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + 1);
  }
  const busy = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`script functions by their own share of the busy samples (${profile}):`);
  for (const [key, n] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 12)) console.log(`    ${((100 * n) / busy).toFixed(0)}% ${key}`);
}

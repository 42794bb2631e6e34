// The peer the adaptive surface is measured against: delatin (npm, never
// committed) on a raw raster of little-endian Float64 heights.
//
//   node tin_delatin.js DELATIN_DIR RASTER WIDTH HEIGHT E...
//
// For each E: a line "E TRIANGLES MILLISECONDS", the best of five runs.
'use strict';
const fs = require('fs');
const path = require('path');
const [dir, raster, widthText, heightText, ...errors] = process.argv.slice(2);
const loaded = require(path.join(dir, 'node_modules', 'delatin', 'delatin.min.js'));
const Delatin = loaded.default || loaded;
const width = Number(widthText), height = Number(heightText);
const bytes = fs.readFileSync(raster);
const heights = new Float64Array(bytes.buffer, bytes.byteOffset, width * height);
for (const e of errors) {
    let best = Infinity, triangles = 0;
    for (let run = 0; run < 5; ++run) {
        const start = process.hrtime.bigint();
        const tin = new Delatin(heights, width, height);
        tin.run(Number(e));
        const ms = Number(process.hrtime.bigint() - start) / 1e6;
        best = Math.min(best, ms);
        triangles = tin.triangles.length / 3;
    }
    console.log(`${e} ${triangles} ${best}`);
}

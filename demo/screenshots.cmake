# Renders the demo's screenshots headless: cmake -DQZPLAY=... -DDATA=... -DOUT=... [-DSIZE=WxH] -P
# A failure (no EGL on the machine, say) is reported and leaves the build going.
cmake_minimum_required(VERSION 3.20)
if(NOT SIZE)
  set(SIZE 640x360)
endif()
file(MAKE_DIRECTORY ${OUT})

# shot(NAME FILE FRAMES SIZE [more player options]): the last frame of FILE in the data folder.
function(shot name file frames size)
  execute_process(
    COMMAND ${QZPLAY} --headless --size ${size} --frames ${frames} --screenshot ${OUT}/${name}.png ${ARGN}
            ${DATA}/${file}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(WARNING "screenshot ${name}.png not made (${result}): ${errors}")
  endif()
endfunction()

shot(movie Movie.QZV 90 ${SIZE})          # the chime's sparkles
shot(movie-dust Movie.QZV 130 ${SIZE})    # dust at the walking hero's feet
# A program prints at window pixels, not scaled: its lines fit a 1280 x 720 window.
shot(program program/Program.QZS 60 1280x720 --key 5:RIGHT:down --key 40:RIGHT:up)

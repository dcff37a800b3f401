// Drawing is covered in the headless screenshot test below.
